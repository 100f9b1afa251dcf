// Uploads one file to the local server with a FilesUploader and prints the
// upload id as soon as it is known, so that a test can kill this process at
// any moment and resume the upload from the id.
//
//   uploaddriver <data dir> <api host> <ca file> <chunk size> <file> <md5>
//
// Standard output: "upload-id <id>" once, "finished" at the end. Exit code
// 0 when finished, 1 on bad arguments or a failed login, 2 on an upload error.

#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/uploading/filesuploader.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cstdio>

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::api::uploading::FilesUploader;
using mirabold::core::records::TransferFile;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: uploaddriver <data dir> <api host> <ca file> <chunk size> <file> <md5>\n");
        return 1;
    }
    QString error;
    if (!ClientFixture::configureClient(args.at(1), args.at(3), QString(), args.at(4).toLongLong())
        || !ClientFixture::logIn(args.at(2), &error)) {
        std::fprintf(stderr, "uploaddriver: cannot log in: %s\n", qPrintable(error));
        return 1;
    }

    TransferFile file(args.at(5), QString());
    file.setMd5(args.at(6));
    FilesUploader uploader({ &file }, QString());
    bool printed = false;
    // Connected after the uploader, so it runs once the uploader has read the answer.
    QObject::connect(MiraboldService::instance(), &MiraboldService::apiResultAvailable, &app, [&] {
        if (printed || uploader.uploadId().isEmpty())
            return;
        printed = true;
        std::printf("upload-id %s\n", qPrintable(uploader.uploadId()));
        std::fflush(stdout);
    });
    QObject::connect(&uploader, &FilesUploader::uploadingFinished, &app, [] {
        std::printf("finished\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QObject::connect(&uploader, &FilesUploader::uploadingError, &app, [](AbstractApiCommandResult *result) {
        std::fprintf(stderr, "uploaddriver: %s\n", qPrintable(result->errorText()));
        QCoreApplication::exit(2);
    });
    uploader.start();
    return app.exec();
}
