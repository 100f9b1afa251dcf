// Driver of the send benchmark, one mode per run:
//
//   send_bench make <folder>
//       writes the sample folder (the same bytes on every run): photos and
//       video that do not shrink, text that does, and a few thousand small
//       files in nested folders
//   send_bench send <api host> <ca file> <login> <password> <folder>
//       sends the folder to one recipient as the send form does: the folder
//       is packed by ZipCompressionHelper, its archive becomes the temporary
//       file of a mail transfer in a transfer list, and the transfer runs
//       until delivered; prints
//       "<wall s> <cpu s> <peak rss KiB> <upload id> <archive md5>"
//
// The clock starts when the folder is handed over and stops at delivery.
// The figures are on the last line of standard output; the stages' times
// and diagnostics go to stderr.

#include "app/configuration.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "core/userauthenticationdata.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"
#include "zip/zipcompressionhelper.h"

#include "clientsetup.h"
#include "processusage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using mirabold::core::MailContext;
using mirabold::core::MiraboldService;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::TransferFile;
using mirabold::ui::models::AbstractTransferItem;
using mirabold::ui::models::MailTransferItem;
using mirabold::ui::models::TransfersListModel;
using mirabold::zip::ZipCompressionHelper;

using benchusage::configureClient;
using benchusage::cpuSeconds;
using benchusage::peakRssKib;

namespace {

constexpr qint64 MiB = 1 << 20;

int fail(const QString &message)
{
    std::fprintf(stderr, "send_bench: %s\n", qPrintable(message));
    return 1;
}

// --- the sample folder -----------------------------------------------------

class Maker
{
public:
    explicit Maker(const QString &root)
        : m_root(root)
        , m_rng(20240917)
    {
        for (int i = 0; i < 4000; ++i) {
            QByteArray word;
            const int length = 2 + int(m_rng() % 9);
            for (int c = 0; c < length; ++c)
                word += char('a' + m_rng() % 26);
            m_words << word;
        }
    }

    // Bytes that no compressor shrinks, as in photos and video.
    void random(const QString &name, qint64 size)
    {
        QByteArray data(int(size), Qt::Uninitialized);
        auto *words = reinterpret_cast<quint64 *>(data.data());
        for (qint64 i = 0; i < size / 8; ++i)
            words[i] = m_rng();
        for (qint64 i = size / 8 * 8; i < size; ++i)
            data[int(i)] = char(m_rng());
        write(name, data);
    }

    // Prose over a vocabulary with a few frequent and many rare words,
    // which deflates to roughly a third, like documents and source code.
    void text(const QString &name, qint64 size)
    {
        QByteArray out;
        out.reserve(int(size + 16));
        std::uniform_real_distribution<double> uniform;
        while (out.size() < size) {
            const double u = uniform(m_rng);
            out += m_words.at(int(u * u * m_words.size()));
            const quint64 r = m_rng() % 100;
            out += r < 8 ? "\n" : r < 12 ? ", " : r < 14 ? ". " : " ";
        }
        out.truncate(int(size));
        write(name, out);
    }

    qint64 between(qint64 low, qint64 high) { return low + qint64(m_rng() % quint64(high - low + 1)); }
    qint64 total() const { return m_total; }
    bool ok() const { return m_ok; }

private:
    void write(const QString &name, const QByteArray &data)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile file(path);
        m_ok = m_ok && file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
        m_total += data.size();
    }

    QString m_root;
    std::mt19937_64 m_rng;
    QList<QByteArray> m_words;
    qint64 m_total = 0;
    bool m_ok = true;
};

int runMake(const QStringList &args)
{
    if (args.size() != 1)
        return fail(QStringLiteral("usage: make <folder>"));
    Maker make(args.at(0));
    // About 100 MiB of video and 125 MiB of photos that do not shrink.
    for (int i = 0; i < 3; ++i)
        make.random(QStringLiteral("Video/clip%1.mp4").arg(i), make.between(28 * MiB, 40 * MiB));
    for (int i = 0; i < 50; ++i) {
        make.random(QStringLiteral("Photos/%1/IMG_%2.jpg").arg(2020 + i % 4).arg(1000 + i),
                    make.between(3 * MiB / 2, 7 * MiB / 2));
    }
    // About 45 MiB of documents that compress.
    for (int i = 0; i < 40; ++i)
        make.text(QStringLiteral("Documents/report%1.txt").arg(i), make.between(200 * 1024, 2 * MiB));
    // 3,000 small files, half text and half binary, in nested folders.
    for (int i = 0; i < 3000; ++i) {
        const QString folder = QStringLiteral("Project/module%1/part%2").arg(i % 30).arg(i % 7);
        const qint64 size = make.between(1024, 16 * 1024);
        if (i % 2)
            make.text(QStringLiteral("%1/source%2.txt").arg(folder).arg(i), size);
        else
            make.random(QStringLiteral("%1/asset%2.bin").arg(folder).arg(i), size);
    }
    QDir().mkpath(args.at(0) + QStringLiteral("/Empty"));
    std::fprintf(stderr, "send_bench: folder of %.1f MiB\n", double(make.total()) / MiB);
    return make.ok() ? 0 : fail(QStringLiteral("could not write the folder"));
}

// --- the send --------------------------------------------------------------

int runSend(const QStringList &args)
{
    if (args.size() != 5)
        return fail(QStringLiteral("usage: send <api host> <ca file> <login> <password> <folder>"));
    QTemporaryDir home;
    configureClient(home, args.at(1));
    const QString folder = args.at(4);

    MiraboldService *service = MiraboldService::instance();
    const UserAuthenticationData credentials(args.at(2), args.at(3), args.at(0));
    TransfersListModel model;
    model.setCacheFilePath(home.filePath(QStringLiteral("mirabold.cache")));
    ZipCompressionHelper helper;
    MailTransferItem *item = nullptr;
    QString archiveMd5;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    int status = 1;
    int loginId = 0;
    const auto stage = [&](const char *what) {
        std::fprintf(stderr, "send_bench: %s at %.3f s\n", what, double(clock.nsecsElapsed()) / 1e9);
    };

    // As the folder's entry of the send form sets it up.
    helper.setDigestChunkSize(mirabold::Configuration::instance()->chunkSize());
    QObject::connect(&helper, &ZipCompressionHelper::compressingFailed, &model, [](const QString &reason) {
        fail(QStringLiteral("compression failed: ") + reason);
        QCoreApplication::exit(1);
    });
    // What the send form does once the folder's entry is ready.
    QObject::connect(&helper, &ZipCompressionHelper::compressingFinished, &model, [&] {
        stage("archive written");
        item = new MailTransferItem(
            new MailContext(QStringLiteral("send@example.com"), QStringLiteral("send"), QString()));
        auto *file = new TransferFile(helper.archivePath(), QString());
        file->setUploadName(QFileInfo(folder).fileName());
        if (!helper.archiveMd5().isEmpty()) {
            file->setMd5(helper.archiveMd5());
            file->setChunkDigests(helper.digestChunkSize(), helper.archiveChunkDigests());
        }
        item->addFile(file, true);
        QObject::connect(item, &AbstractTransferItem::UploadingError, &model, [](AbstractApiCommandResult *error) {
            fail(QStringLiteral("upload failed: ") + error->errorText());
            QCoreApplication::exit(1);
        });
        QObject::connect(item, &AbstractTransferItem::stateChanged, &model, [&] {
            if (archiveMd5.isEmpty() && item->checksumsDone()) {
                archiveMd5 = item->files().constFirst()->md5();
                stage("digests known");
            }
        });
        model.addItem(item);
    });
    QObject::connect(&model, &TransfersListModel::transferFinished, &model, [&] {
        if (!item || !item->isFinished())
            return;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuAtStart;
        // On a line of its own: the service's banner has no line end.
        std::printf("\n%.3f %.3f %lld %s %s\n", wall, cpu, static_cast<long long>(peakRssKib()),
                    qPrintable(item->uploadId()), qPrintable(archiveMd5));
        std::fflush(stdout);
        status = 0;
        QCoreApplication::exit(0);
    });
    QObject::connect(service, &MiraboldService::apiResultAvailable, &model,
                     [&](int id, AbstractApiCommandResult *result) {
                         if (id != loginId)
                             return;
                         if (result->hasError()) {
                             fail(QStringLiteral("login failed: ") + result->errorText());
                             QCoreApplication::exit(1);
                             return;
                         }
                         cpuAtStart = cpuSeconds();
                         clock.start();
                         helper.compressDirectory(folder);
                     });
    loginId = service->login(&credentials);
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Mirabold"));
    QStandardPaths::setTestModeEnabled(true);
    const QStringList all = app.arguments();
    const QString mode = all.value(1);
    const QStringList args = all.mid(2);
    if (mode == QLatin1String("make"))
        return runMake(args);
    if (mode == QLatin1String("send"))
        return runSend(args);
    return fail(QStringLiteral("usage: send_bench make|send ..."));
}
