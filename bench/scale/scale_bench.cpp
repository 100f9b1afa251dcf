// Driver of the scale benchmark: the work that grows with the number of
// files and transfers, one mode per run so that each measurement starts in a
// fresh process.
//
//   scale_bench upload <api host> <ca file> <login> <password> <folder>
//       one mail transfer of every file in the folder (name order), added to
//       a transfer list and run until delivered; prints
//       "<wall s> <cpu s> <peak rss KiB> <upload id>"
//   scale_bench digest <folder> <chunk size>
//       the digest pass a transfer runs over every file in the folder, chunk
//       digests on; prints "<wall s> <digest of the digests>"
//   scale_bench list <count> <file>
//       adds <count> mail transfers of the file to a list one by one and
//       writes it, then loads the written list into a new model; prints
//       "<add s> <load s>"
//
// Times are wall seconds of the measured part only, on the last line of
// standard output; diagnostics go to stderr.

#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "core/userauthenticationdata.h"
#include "md5/md5taskpool.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"

#include "clientsetup.h"
#include "processusage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using mirabold::core::MailContext;
using mirabold::core::MiraboldService;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::TransferFile;
using mirabold::md5::Md5TaskPool;
using mirabold::ui::models::AbstractTransferItem;
using mirabold::ui::models::MailTransferItem;
using mirabold::ui::models::TransfersListModel;

using benchusage::configureClient;
using benchusage::cpuSeconds;
using benchusage::peakRssKib;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "scale_bench: %s\n", qPrintable(message));
    return 1;
}

QStringList filesOf(const QString &folder)
{
    QStringList paths;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

MailTransferItem *newMailTransfer(const QStringList &paths)
{
    auto *item = new MailTransferItem(
        new MailContext(QStringLiteral("scale@example.com"), QStringLiteral("scale"), QString()));
    for (const QString &path : paths)
        item->addFile(new TransferFile(path, QString()), false);
    return item;
}

int runUpload(const QStringList &args)
{
    if (args.size() != 5)
        return fail(QStringLiteral("usage: upload <api host> <ca file> <login> <password> <folder>"));
    QTemporaryDir home;
    configureClient(home, args.at(1));
    const QStringList paths = filesOf(args.at(4));
    if (paths.isEmpty())
        return fail(QStringLiteral("no files in ") + args.at(4));

    MiraboldService *service = MiraboldService::instance();
    const UserAuthenticationData credentials(args.at(2), args.at(3), args.at(0));
    TransfersListModel model;
    model.setCacheFilePath(home.filePath(QStringLiteral("mirabold.cache")));
    MailTransferItem *item = nullptr;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    int status = 1;
    int loginId = 0;
    QObject::connect(
        service, &MiraboldService::apiResultAvailable, &model, [&](int id, AbstractApiCommandResult *result) {
            if (id != loginId)
                return;
            if (result->hasError()) {
                fail(QStringLiteral("login failed: ") + result->errorText());
                QCoreApplication::exit(1);
                return;
            }
            cpuAtStart = cpuSeconds();
            clock.start();
            item = newMailTransfer(paths);
            QObject::connect(item, &AbstractTransferItem::UploadingError, &model, [](AbstractApiCommandResult *error) {
                fail(QStringLiteral("upload failed: ") + error->errorText());
                QCoreApplication::exit(1);
            });
            model.addItem(item);
        });
    QObject::connect(&model, &TransfersListModel::transferFinished, &model, [&] {
        if (!item || !item->isFinished())
            return;
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuAtStart;
        // On a line of its own: the service's banner has no line end.
        std::printf("\n%.3f %.3f %lld %s\n", wall, cpu, static_cast<long long>(peakRssKib()),
                    qPrintable(item->uploadId()));
        std::fflush(stdout);
        status = 0;
        QCoreApplication::exit(0);
    });
    loginId = service->login(&credentials);
    QCoreApplication::exec();
    return status;
}

int runDigest(const QStringList &args)
{
    if (args.size() != 2)
        return fail(QStringLiteral("usage: digest <folder> <chunk size>"));
    const QStringList paths = filesOf(args.at(0));
    QMap<QString, QString> digests;
    int chunkDigestCount = 0;
    bool cancelled = true;
    Md5TaskPool pool;
    pool.setChunkSize(args.at(1).toLongLong());
    for (const QString &path : paths)
        pool.addFile(path);
    QObject::connect(&pool, &Md5TaskPool::md5Computed, &pool,
                     [&](const QString &path, const QString &md5) { digests.insert(path, md5); });
    QObject::connect(
        &pool, &Md5TaskPool::chunkDigestsComputed, &pool,
        [&](const QString &, qint64, const QByteArray &chunks) { chunkDigestCount += chunks.size() / 16; });
    QObject::connect(&pool, &Md5TaskPool::errorOccured, &pool,
                     [](const QString &path, const QString &message) { fail(path + QStringLiteral(": ") + message); });
    QObject::connect(&pool, &Md5TaskPool::completed, &pool, [&](bool wasCancelled) {
        cancelled = wasCancelled;
        QCoreApplication::exit(0);
    });
    QElapsedTimer clock;
    clock.start();
    pool.start();
    QCoreApplication::exec();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    if (cancelled || digests.size() != paths.size())
        return fail(QStringLiteral("the pass did not report every file"));
    if (chunkDigestCount < paths.size())
        return fail(QStringLiteral("chunk digests missing"));
    // One line that the run script compares with md5sum's digests.
    QCryptographicHash all(QCryptographicHash::Md5);
    for (const QString &path : paths)
        all.addData(digests.value(path).toLatin1() + "  " + QFile::encodeName(path) + '\n');
    std::printf("\n%.4f %s\n", wall, all.result().toHex().constData());
    return 0;
}

int runList(const QStringList &args)
{
    if (args.size() != 2)
        return fail(QStringLiteral("usage: list <count> <file>"));
    const int count = args.at(0).toInt();
    QTemporaryDir home;
    configureClient(home, QString());
    const QString cache = home.filePath(QStringLiteral("mirabold.cache"));

    QElapsedTimer clock;
    double addSeconds = 0;
    {
        TransfersListModel model;
        model.setCacheFilePath(cache);
        // Made beforehand: the figure is the list's cost, not the records'.
        QList<AbstractTransferItem *> items;
        for (int i = 0; i < count; ++i) {
            AbstractTransferItem *item = newMailTransfer({ args.at(1) });
            item->setOnHold(true);
            items.append(item);
        }
        clock.start();
        for (AbstractTransferItem *item : qAsConst(items))
            model.addItem(item);
        // Until the list as it stands is on disk.
        model.checkpoint();
        TransfersListModel::waitForCheckpoints();
        addSeconds = double(clock.nsecsElapsed()) / 1e9;
        model.stopAll();
        model.saveState();
    }
    TransfersListModel loaded;
    loaded.setCacheFilePath(cache);
    clock.start();
    loaded.loadState();
    const double loadSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (loaded.rowCount() != count)
        return fail(QStringLiteral("loaded %1 transfers of %2").arg(loaded.rowCount()).arg(count));
    loaded.stopAll();
    std::printf("\n%.5f %.5f\n", addSeconds, loadSeconds);
    return 0;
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
    if (mode == QLatin1String("upload"))
        return runUpload(args);
    if (mode == QLatin1String("digest"))
        return runDigest(args);
    if (mode == QLatin1String("list"))
        return runList(args);
    return fail(QStringLiteral("usage: scale_bench upload|digest|list ..."));
}
