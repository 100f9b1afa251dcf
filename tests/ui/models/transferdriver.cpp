// A minimal client for the crash test: it holds a transfer list like the
// real client, restores it from the given file, adds one mail transfer of
// the given file when the list came back empty, and quits once every
// transfer has finished. Lines on standard output tell the test what
// happened; "upload id" comes once the list that holds the id has been
// handed to disk, without any help from here.

#include "clientfixture.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/transferfile.h"
#include "ui/models/listfilewriter.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/transferslistmodel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace mirabold;
using namespace mirabold::core::records;
using namespace mirabold::ui::models;

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Mirabold"));
    QCommandLineParser parser;
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption apiHost(QStringLiteral("api-host"), QString(), QStringLiteral("host"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption file(QStringLiteral("file"), QString(), QStringLiteral("file"));
    const QCommandLineOption chunkSize(QStringLiteral("chunk-size"), QString(), QStringLiteral("bytes"));
    const QCommandLineOption list(QStringLiteral("list"), QString(), QStringLiteral("file"));
    parser.addOptions({ dataDir, apiHost, caFile, file, chunkSize, list });
    parser.process(app);

    QString error;
    if (!ClientFixture::configureClient(parser.value(dataDir), parser.value(caFile), QString(),
                                        parser.value(chunkSize).toLongLong())
        || !ClientFixture::logIn(parser.value(apiHost), &error)) {
        say(QStringLiteral("login failed: ") + error);
        return 2;
    }
    TransfersListModel *model = nullptr;
    QTimer::singleShot(0, &app, [&] {
        model = new TransfersListModel(&app);
        model->setCacheFilePath(parser.value(list));
        QObject::connect(model, &TransfersListModel::transferFinished, &app, [&] {
            for (const AbstractTransferItem *item : model->items()) {
                if (!item->isFinished())
                    return;
            }
            say(QStringLiteral("finished ") + model->items().value(0)->uploadId());
            QCoreApplication::exit(0);
        });
        model->loadState();
        if (model->rowCount() == 0) {
            auto *item = new MailTransferItem(
                new core::MailContext(QStringLiteral("crash@example.com"), QStringLiteral("crash test"), QString()));
            item->addFile(new TransferFile(parser.value(file), QStringLiteral("big")), false);
            model->addItem(item);
            say(QStringLiteral("added"));
            // The list's own handling of the id comes first, whatever the
            // order of the connections; then only what it handed to the
            // writer is waited for, never a write it left for later.
            QObject::connect(item, &AbstractTransferItem::recordChanged, &app, [item] {
                QTimer::singleShot(0, item, [item] {
                    ListFileWriter::instance()->waitUntilWritten();
                    say(QStringLiteral("upload id ") + item->uploadId());
                });
            });
        } else {
            say(QStringLiteral("restored %1 interrupted %2 upload id %3")
                    .arg(model->rowCount())
                    .arg(int(model->hasInterrupted()))
                    .arg(model->items().value(0)->uploadId()));
        }
    });
    return QCoreApplication::exec();
}
