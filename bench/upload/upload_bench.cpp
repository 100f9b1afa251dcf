// Driver of the upload benchmark: takes the file's digests as a transfer does
// (the file's and its chunks', in one read by Md5TaskPool), then logs in to a
// mirabold-server and uploads the file with FilesUploader.
//
//   upload_bench <api host> <ca file> <login> <password> <file> <md5> <chunk size>
//
// Prints one line on stdout when the upload is complete:
//   <wall seconds> <cpu seconds> <peak rss KiB above the start> <upload id>
// measured from start() to uploadingFinished: wall time, user + system time
// of every thread of the process, and the peak resident set minus the
// resident set before the upload. The digest pass is reported on stderr.
// Exit code 0 on success.

#include "app/configuration.h"
#include "app/logger.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/uploading/filesuploader.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "core/userauthenticationdata.h"
#include "md5/md5taskpool.h"

#include "processusage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/resource.h>

using mirabold::core::MiraboldService;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::api::uploading::FilesUploader;
using mirabold::core::records::TransferFile;

using benchusage::cpuSeconds;

namespace {

// A field of /proc/self/status in KiB.
qint64 statusKib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// From here on VmHWM tracks the peak of what follows.
bool resetPeakRss()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

void fail(const char *message, const QString &detail = QString())
{
    std::fprintf(stderr, "upload_bench: %s %s\n", message, qPrintable(detail));
    QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: upload_bench <api host> <ca file> <login> <password> <file> <md5> <chunk size>\n");
        return 2;
    }
    QTemporaryDir home;
    mirabold::Configuration *configuration = mirabold::Configuration::instance();
    configuration->init(home.path() + QLatin1Char('/'));
    configuration->setValue(QStringLiteral("Developers.caCertificatesFile"), args.at(2));
    configuration->setValue(QStringLiteral("Preferences.chunkSize"), args.at(7));
    // Logged as the client logs by default.
    mirabold::Logger::instance()->setMinimumLevel(configuration->logLevel());
    mirabold::Logger::instance()->open(home.filePath(QStringLiteral("client.log")));

    MiraboldService *service = MiraboldService::instance();
    const UserAuthenticationData credentials(args.at(3), args.at(4), args.at(1));
    TransferFile file(args.at(5), QString());
    {
        const double cpuBefore = cpuSeconds();
        QElapsedTimer digestClock;
        digestClock.start();
        mirabold::md5::Md5TaskPool pool;
        pool.setChunkSize(configuration->chunkSize());
        pool.addFile(file.path());
        QObject::connect(&pool, &mirabold::md5::Md5TaskPool::chunkDigestsComputed, &app,
                         [&file](const QString &, qint64 chunkSize, const QByteArray &digests) {
                             file.setChunkDigests(chunkSize, digests);
                         });
        QObject::connect(&pool, &mirabold::md5::Md5TaskPool::md5Computed, &app,
                         [&file](const QString &, const QString &md5) { file.setMd5(md5); });
        QObject::connect(&pool, &mirabold::md5::Md5TaskPool::completed, &app, [] { QCoreApplication::exit(0); });
        pool.start();
        app.exec();
        if (file.md5() != args.at(6)) {
            std::fprintf(stderr, "upload_bench: digest %s, expected %s\n", qPrintable(file.md5()),
                         qPrintable(args.at(6)));
            return 1;
        }
        std::fprintf(stderr, "upload_bench: digest pass %.3f s, %.3f cpu-s\n", double(digestClock.nsecsElapsed()) / 1e9,
                     cpuSeconds() - cpuBefore);
    }
    FilesUploader uploader({ &file }, QString());

    QElapsedTimer clock;
    double cpuAtStart = 0;
    qint64 rssAtStart = 0;
    int loginId = 0;
    QObject::connect(service, &MiraboldService::apiResultAvailable, &app,
                     [&](int id, AbstractApiCommandResult *result) {
                         if (id != loginId)
                             return;
                         if (result->hasError()) {
                             fail("login failed:", result->errorText());
                             return;
                         }
                         rssAtStart = statusKib("VmRSS");
                         if (!resetPeakRss()) {
                             fail("cannot reset the peak resident set size");
                             return;
                         }
                         cpuAtStart = cpuSeconds();
                         clock.start();
                         uploader.start();
                     });
    QObject::connect(&uploader, &FilesUploader::uploadingFinished, &app, [&](const QString &uploadId) {
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuAtStart;
        const qint64 peak = statusKib("VmHWM") - rssAtStart;
        // On a line of its own: the service's banner has no line end.
        std::printf("\n%.3f %.3f %lld %s\n", wall, cpu, static_cast<long long>(peak), qPrintable(uploadId));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QObject::connect(&uploader, &FilesUploader::uploadingError, &app,
                     [](AbstractApiCommandResult *result) { fail("upload failed:", result->errorText()); });
    loginId = service->login(&credentials);
    return app.exec();
}
