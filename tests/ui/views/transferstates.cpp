/*
 * Builds real mail or storage transfers and takes them to a wanted state through their own
 * methods. make() adds freshly written files, starts the transfer, waits on the event loop until
 * it prepares or runs, and then reports, stops, holds, finishes or fails it. report() fills the
 * speed meter for the running, paused and failed states.
 */
#include "transferstates.h"

#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/records/folder.h"
#include "core/records/transferfile.h"
#include "core/storagecontext.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/modelspeedviewer.h"
#include "ui/models/modelspeedviewerregistry.h"
#include "ui/models/storagetransferitem.h"

#include <QFile>
#include <QtTest>

#include <memory>

using mirabold::core::MailContext;
using mirabold::core::StorageContext;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::Folder;
using mirabold::core::records::TransferFile;
using namespace mirabold::ui::models;

const QString TransferStates::recipients = QStringLiteral("anna@example.com, ben@example.org");

TransferStates::TransferStates() = default;

// The running number keeps equal names apart, as in "1-photos.zip" and "2-photos.zip". Resizing
// sets the length without writing any data. An empty string means the file could not be made.
QString TransferStates::writeFile(const QString &name, qint64 size)
{
    // Each transfer gets files of its own: a finished one deletes nothing,
    // but the digests are taken per path.
    const QString path = m_dir.filePath(QStringLiteral("%1-%2").arg(++m_files).arg(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return QString();
    return path;
}

AbstractTransferItem *TransferStates::make(Kind kind, State state, const QList<QPair<QString, qint64>> &files,
                                           const QString &errorMessage, const Add &add)
{
    // Owns the transfer until it is returned, so that an early exit deletes it. Once add has taken
    // the transfer the pointer is released, and a failure then returns null without deleting what
    // the list holds.
    std::unique_ptr<AbstractTransferItem> owned;
    if (kind == Mail) {
        owned = std::make_unique<MailTransferItem>(new MailContext(recipients, QStringLiteral("Holiday"), QString()));
    } else {
        const Folder folder(QStringLiteral("Docs"), QString());
        owned = std::make_unique<StorageTransferItem>(new StorageContext(&folder));
    }
    AbstractTransferItem *item = owned.get();
    const QList<QPair<QString, qint64>> wanted
        = files.isEmpty() ? QList<QPair<QString, qint64>> { { QStringLiteral("photos.zip"), 1 << 20 } } : files;
    for (const auto &file : wanted)
        item->addFile(new TransferFile(writeFile(file.first, file.second), QStringLiteral("about ") + file.first),
                      false);
    item->setChecksumPollInterval(1);
    if (add) {
        add(item);
        owned.release();
    }
    // A transfer that misses its state is dropped by its owner.
    const auto fail = [&owned]() -> AbstractTransferItem * {
        owned.reset();
        return nullptr;
    };

    if (state == Preparing) {
        item->start();
        if (!QTest::qWaitFor([&] { return item->preparationPercent() > 0; }, 20000))
            return fail();
        // Held, and stopped by the user rather than by the stall watchdog
        // (which would let the digests go on).
        item->setOnHold(true);
        item->resetStallCounter();
        item->stop();
        // Small files may be hashed completely before stop() takes effect; such a transfer is past
        // the wanted state and counts as a failure.
        if (item->preparationPercent() >= 100 || item->stage() != AbstractTransferItem::Preparing)
            return fail();
        owned.release();
        return item;
    }

    item->start();
    if (!QTest::qWaitFor([&] { return item->isRunning(); }, 20000))
        return fail();
    const qint64 total = item->totalSize();
    if (state == Finished) {
        // One report of the full size at fraction 1 comes before finish(), so the figures already
        // show everything sent.
        item->handleUploadingReport(0, total, 1.0f);
        item->stop();
        item->setOnHold(true);
        item->finish();
        owned.release();
        return item;
    }
    // For the default file of 1048576 bytes this reports 524288 bytes sent at 102400 bytes per
    // second.
    if (!report(item, 100 * 1024, total / 2, 0.5f))
        return fail();
    if (state == Paused) {
        item->stop();
        item->setOnHold(true);
    } else if (state == Failed) {
        AbstractApiCommandResult result;
        result.addErrorMessage(errorMessage);
        item->handleUploadingError(&result);
    }
    owned.release();
    return item;
}

bool TransferStates::report(AbstractTransferItem *item, qint64 speed, qint64 uploaded, float fraction)
{
    // The meter samples only once it exists.
    ModelSpeedViewer *meter = ModelSpeedViewerRegistry::viewerFor(item);
    // A full window of equal samples leaves no older value to pull the average away from the
    // speed.
    for (int i = 0; i < ModelSpeedViewer::capacity; ++i)
        item->handleUploadingReport(speed, uploaded, fraction);
    // No events are processed here, so it is the repeated reading that brings the shown figure up
    // to date, within one refresh period.
    for (int i = 0; i <= ModelSpeedViewer::refreshPeriod; ++i) {
        if (meter->currentSpeed() == speed)
            return true;
    }
    return false;
}
