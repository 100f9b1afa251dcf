/*
 * Keeps the transfers as a list, decides when one starts and writes the list to a cache file. Item
 * signals joined in connectItem() drive it: a state change updates the row and the totals, a
 * finished upload logs a report and starts a waiting transfer, a changed record writes the file.
 * One timer steps the stall watchdog, one delays checkpoints and one bundles progress runs.
 * m_members must hold the same items as m_items, and writeCache() and loadState() must agree on
 * the order of the bytes. m_loading and m_inBatch hold back work that would otherwise run per
 * item.
 */
#include "transferslistmodel.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "app/platform/platform.h"
#include "core/records/streamreading.h"
#include "core/records/transferfile.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/listfilewriter.h"
#include "ui/models/mailtransferitem.h"
#include "ui/models/modelspeedviewer.h"
#include "ui/models/modelspeedviewerregistry.h"
#include "ui/models/storagetransferitem.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QTimer>
#include <QVector>

#include <algorithm>

namespace mirabold::ui::models {

using core::records::checkCount;
using core::records::TransferFile;

namespace {

const QString cacheFileName = QStringLiteral("mirabold.cache");

// Smallest stored transfer: type code, three empty texts, the numbers and
// flags of the record and an empty context.
constexpr qint64 minimumRecordBytes = 2 + 3 * 4 + 8 + 8 + 8 + 1 + 1 + 8 + 8;

// "4.13" gives 4 and 13; what cannot be read stays 0.
void versionNumbers(qint32 *major, qint32 *minor)
{
    *major = 0;
    *minor = 0;
    // Parts after the second are ignored: "4.13.2" also gives 4 and 13. "4" and "x.13" give 0 and
    // 0, "4.x" gives 4 and 0.
    const QStringList parts = Configuration::applicationVersion().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return;
    bool ok = false;
    const int first = parts.at(0).toInt(&ok, 10);
    if (!ok)
        return;
    *major = first;
    const int second = parts.at(1).toInt(&ok, 10);
    if (ok)
        *minor = second;
}

// Every model of the process, for waitForCheckpoints(). GUI thread only.
QSet<TransfersListModel *> &liveModels()
{
    // Built on first use, so it does not depend on the order in which static objects are set up.
    static QSet<TransfersListModel *> models;
    return models;
}

} // namespace

TransfersListModel::TransfersListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_refreshTimer(new QTimer(this))
    , m_checkpointTimer(new QTimer(this))
    , m_progressTimer(new QTimer(this))
{
    connect(m_refreshTimer, &QTimer::timeout, this, &TransfersListModel::refresh);
    m_refreshTimer->start(defaultRefreshInterval);
    m_checkpointTimer->setSingleShot(true);
    m_checkpointTimer->setInterval(defaultCheckpointDelay);
    connect(m_checkpointTimer, &QTimer::timeout, this, &TransfersListModel::checkpoint);
    m_progressTimer->setSingleShot(true);
    // With an interval of 0 the timer fires once control is back in the event loop, so adds and
    // removes made in one go share a single progress run.
    m_progressTimer->setInterval(0);
    connect(m_progressTimer, &QTimer::timeout, this, &TransfersListModel::updateTotalProgress);
    liveModels().insert(this);

    // Keep the list when the application quits. The desktop session's save
    // request belongs to the GUI application: the view that shows the list
    // connects it to checkpoint().
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &TransfersListModel::saveState);
}

TransfersListModel::~TransfersListModel()
{
    // Taken out first, so that waitForCheckpoints() cannot meet a model that is being torn down.
    liveModels().remove(this);
    // A change still waiting for its checkpoint is not lost with the model.
    if (m_checkpointTimer->isActive())
        checkpoint();
    QList<AbstractTransferItem *> all = m_items;
    for (AbstractTransferItem *item : qAsConst(m_departed))
        all.append(item);
    // The lists are emptied and the items disconnected before the first one is deleted. A signal
    // sent while an item goes then reaches no slot here, and no list still holds a dead pointer.
    m_items.clear();
    m_departed.clear();
    for (AbstractTransferItem *item : all)
        item->disconnect(this);
    qDeleteAll(all);
}

int TransfersListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_items.size();
}

QVariant TransfersListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size() || role != Qt::DisplayRole)
        return QVariant();
    // The reader has to cast the number back to a pointer. It stays valid after the row is
    // removed, because m_departed keeps the item until the model goes.
    return QVariant::fromValue(quint64(reinterpret_cast<quintptr>(m_items.at(index.row()))));
}

QVariant TransfersListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

int TransfersListModel::refreshInterval() const
{
    return m_refreshTimer->interval();
}

void TransfersListModel::setRefreshInterval(int milliseconds)
{
    // start() on a running timer begins a new period with the new length. The lower bound of 1
    // keeps a 0 from turning the refresh into a run on every pass of the event loop.
    m_refreshTimer->start(qMax(1, milliseconds));
}

int TransfersListModel::checkpointDelay() const
{
    return m_checkpointTimer->interval();
}

void TransfersListModel::setCheckpointDelay(int milliseconds)
{
    m_checkpointTimer->setInterval(qMax(0, milliseconds));
}

QString TransfersListModel::cacheFilePath() const
{
    if (!m_cacheFilePath.isEmpty())
        return m_cacheFilePath;
    QString error;
    const QString directory = platform::applicationDataDirectory(&error);
    // An empty path is the sign for no place to write; writeCache() and loadState() then return
    // without touching the disk.
    if (directory.isEmpty()) {
        Logger::instance()->error(QStringLiteral("No place to keep the transfer list: ") + error);
        return QString();
    }
    return directory + QLatin1Char('/') + cacheFileName;
}

bool TransfersListModel::hasInterrupted() const
{
    for (const AbstractTransferItem *item : m_items) {
        if (item->isInterrupted())
            return true;
    }
    return false;
}

// Call it once per item: a second call would connect the signals again and run each slot twice.
// addItem() therefore skips it for an item that comes back from m_departed.
void TransfersListModel::connectItem(AbstractTransferItem *item)
{
    connect(item, &AbstractTransferItem::stateChanged, this, &TransfersListModel::handleDataChanged);
    connect(item, &AbstractTransferItem::uploadingFinished, this, &TransfersListModel::onTransferFinished);
    connect(item, &AbstractTransferItem::recordChanged, this, &TransfersListModel::onRecordChanged);
}

bool TransfersListModel::othersIdle()
{
    // The hint is asked for its present state, so an outdated one costs a walk over the list but
    // gives no wrong answer. It has to point to an item of the list, which is why removeItem()
    // clears it.
    if (m_activeHint && m_activeHint->isActive())
        return false;
    const auto active = std::find_if(m_items.cbegin(), m_items.cend(),
                                     [](const AbstractTransferItem *other) { return other->isActive(); });
    m_activeHint = active == m_items.cend() ? nullptr : *active;
    return !m_activeHint;
}

void TransfersListModel::addItem(AbstractTransferItem *item)
{
    if (!item || m_members.contains(item))
        return;
    // One removed before comes back still connected.
    const bool connected = m_departed.remove(item);
    // A new transfer starts at once unless another one is working; waiting
    // for the stall watchdog would leave the user's send idle for seconds
    // whenever finished transfers stay in the list.
    if (othersIdle()) {
        // Started before its row exists. A new item is not connected yet, and for a returning one
        // handleDataChanged() turns away a state change because it is no member, so the views
        // first see the row with the transfer already started.
        item->start();
        m_activeHint = item;
    }
    beginInsertRows(QModelIndex(), m_items.size(), m_items.size());
    m_items.append(item);
    m_members.insert(item);
    endInsertRows();
    if (!connected)
        connectItem(item);
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    markChanged();
}

void TransfersListModel::removeItem(AbstractTransferItem *item)
{
    if (!item)
        return;
    // The set answers for a stranger without a walk over the list. An item that is not in the list
    // is still stopped below, but it is not taken into m_departed and marks no change.
    const int row = m_members.contains(item) ? m_items.indexOf(item) : -1;
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_items.removeAt(row);
        m_members.remove(item);
        endRemoveRows();
        m_departed.insert(item);
        if (m_activeHint == item)
            m_activeHint = nullptr;
    }
    // Stopped only after the row is gone: handleDataChanged() then finds no member and reports no
    // change for a row the views have already dropped.
    item->stop();
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    if (row >= 0)
        markChanged();
}

void TransfersListModel::handleDataChanged(AbstractTransferItem *item)
{
    // A load tells the views about its rows once it is through.
    if (m_loading || !m_members.contains(item))
        return;
    // Only members get here, so indexOf() finds a row and cannot give -1.
    const QModelIndex changed = index(m_items.indexOf(item), 0);
    emit dataChanged(changed, changed);
    // A run over every transfer ends in a progress run of its own.
    if (!m_inBatch)
        updateTotalProgress();
}

// Writes at once instead of waiting for the delay. During a load checkpoint() itself turns this
// into a marked change.
void TransfersListModel::onRecordChanged()
{
    checkpoint();
}

void TransfersListModel::writeReport(AbstractTransferItem *item)
{
    QString report = QStringLiteral("========= Transfer Report =========\n");
    report += QLatin1Char('\t')
        + (item->transferType() == AbstractTransferItem::MailTransfer ? QStringLiteral("Transfer to email")
                                                                      : QStringLiteral("Transfer to storage"))
        + QLatin1Char('\n');
    report += QStringLiteral("\tDestination:") + item->destination() + QLatin1Char('\n');
    report += QStringLiteral("\tSent Time:") + item->sentTime() + QLatin1Char('\n');
    report += QStringLiteral("\tFiles sent:\n");
    // Only the part after the last slash is logged: "/home/docs/a.txt" gives "a.txt", and a path
    // without a slash is logged whole.
    for (const TransferFile *file : item->files())
        report += QStringLiteral("\t\t") + file->path().section(QLatin1Char('/'), -1) + QLatin1Char('\n');
    report += QStringLiteral("========= End Of Transfer Report =========\n");
    Logger::instance()->error(report);
}

// Looks at the whole list, not at the sender. setReported() keeps a transfer from being logged
// again when a later one finishes. With A finished, B waiting, C on hold and D waiting, A is
// reported and D is started.
void TransfersListModel::onTransferFinished()
{
    AbstractTransferItem *candidate = nullptr;
    // The loop runs over a copy, so a slot that changes m_items in the meantime does not
    // invalidate it; the copy shares its data until then.
    const QList<AbstractTransferItem *> items = m_items;
    for (AbstractTransferItem *item : items) {
        if (item->isFinished() && !item->isReported()) {
            writeReport(item);
            item->setReported();
        }
        // The last one waiting; one the user paused stays paused.
        if (!item->isFinished() && !item->isRunning() && !item->isOnHold())
            candidate = item;
    }
    if (candidate)
        candidate->start();
    emit transferFinished();
    // Comes after the start, so that the marks written with the list already show the state of the
    // transfer just started.
    checkpoint();
}

void TransfersListModel::refresh()
{
    // While this is set, a state change caused by a step still updates its row but leaves the
    // total alone; one run after the loop covers them all.
    m_inBatch = true;
    const QList<AbstractTransferItem *> items = m_items;
    for (AbstractTransferItem *item : items) {
        // The state of the item is not looked at here: a finished or held transfer without speed
        // is stepped too, and stallStep() has to cope with that. Any speed other than 0 resets the
        // counter, so only stalls in a row add up.
        if (ModelSpeedViewerRegistry::viewerFor(item)->stallCheckSpeed() == 0)
            item->stallStep();
        else
            item->resetStallCounter();
    }
    m_inBatch = false;
    updateTotalProgress();
}

void TransfersListModel::updateTotalProgress()
{
    // This run also covers the one the timer may be waiting to make.
    m_progressTimer->stop();
    int total = 0;
    int excluded = 0;
    qint64 speedSum = 0;
    qint64 uploadedSum = 0;
    qint64 sizeSum = 0;
    for (AbstractTransferItem *item : qAsConst(m_items)) {
        ++total;
        ModelSpeedViewer *meter = ModelSpeedViewerRegistry::viewerFor(item);
        speedSum += meter->currentSpeed();
        // Progress is weighted by bytes, not averaged over transfers: 30 of 100 and 10 of 300
        // bytes give 40 of 400, so 10 percent. Finished and waiting transfers stay out of both
        // sums.
        if (!item->isFinished() && item->isRunning()) {
            sizeSum += item->totalSize();
            uploadedSum += item->uploadedBytes();
        } else {
            ++excluded;
        }
    }

    const int active = total - excluded;
    // Without a running transfer the totals go back to zero, and the division by active below is
    // never reached.
    if (active == 0) {
        emit totalProgressChanged(0, 0, 0);
        return;
    }
    const qint64 speed = qRound64(float(speedSum) / float(active));
    // Files that vanished from disk give no size; nothing to divide by.
    int progress = sizeSum > 0 ? qRound(float(uploadedSum) * 100.0f / float(sizeSum)) : 0;
    if (progress > 100)
        progress = 100;
    if (progress == m_lastProgress)
        return;
    m_lastProgress = progress;
    emit totalProgressChanged(progress, total, speed);
}

// Starts the whole list side by side, unlike addItem(), which starts a transfer only when the
// others are idle. The hold is lifted before the start.
void TransfersListModel::startAll()
{
    m_inBatch = true;
    const QList<AbstractTransferItem *> items = m_items;
    for (AbstractTransferItem *item : items) {
        item->setOnHold(false);
        item->start();
    }
    m_inBatch = false;
    updateTotalProgress();
}

void TransfersListModel::stopAll()
{
    m_inBatch = true;
    const QList<AbstractTransferItem *> items = m_items;
    for (AbstractTransferItem *item : items) {
        item->stop();
        // The hold keeps onTransferFinished() from picking the transfer as the next to start, and
        // a checkpoint from marking it as interrupted once it no longer works.
        item->setOnHold(true);
    }
    m_inBatch = false;
    updateTotalProgress();
}

void TransfersListModel::saveState()
{
    // The full save below covers whatever the delay was waiting to write.
    m_checkpointTimer->stop();
    writeCache(true);
}

// A running delay is not started over, so a steady flow of changes cannot put the write off. With
// the default delay, changes at 0, 300 and 900 ms lead to one write at about 1000 ms.
void TransfersListModel::markChanged()
{
    if (!m_checkpointTimer->isActive())
        m_checkpointTimer->start();
}

void TransfersListModel::checkpoint()
{
    // Inside a load the list is not whole yet.
    if (m_loading) {
        markChanged();
        return;
    }
    m_checkpointTimer->stop();
    writeCache(false);
}

// Writes version, count, type and record for each item, then the trailer, in the order loadState()
// reads them. With stopRunning the items are stopped and their interrupted flags change; without
// it they are only read.
void TransfersListModel::writeCache(bool stopRunning)
{
    const QString path = cacheFilePath();
    if (path.isEmpty())
        return;

    qint32 major = 0;
    qint32 minor = 0;
    versionNumbers(&major, &minor);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << major << minor << qint32(m_items.size());
    QVector<bool> marks;
    for (AbstractTransferItem *item : qAsConst(m_items)) {
        out << item->transferType();
        if (stopRunning) {
            // A transfer that was working comes back working; one the user
            // stopped or that has finished comes back as it is.
            if (item->isActive())
                item->setInterrupted(true);
            else if (item->isOnHold())
                item->setInterrupted(false);
            // Comes after the flag is set, because the full save stops running transfers and
            // isActive() could no longer tell which ones were working.
            item->saveToStream(out);
            marks.append(item->isInterrupted());
        } else {
            item->writeRecord(out);
            // A working transfer is marked, and so is one that was interrupted earlier and not
            // resumed yet. One that is idle and on hold is not, even if its interrupted flag is
            // still set.
            marks.append(item->isActive() || (item->isInterrupted() && !item->isOnHold()));
        }
    }
    out << trailerMagic << qint32(marks.size());
    for (bool mark : qAsConst(marks))
        out << mark;

    // The full save (quitting) is on disk when it returns; a checkpoint goes
    // to disk on the writer's thread, so that the GUI never waits for it.
    if (stopRunning)
        ListFileWriter::instance()->write(path, bytes);
    else
        ListFileWriter::instance()->post(path, bytes);
}

void TransfersListModel::waitForCheckpoints()
{
    // A change waiting for its delay counts as taken.
    const QSet<TransfersListModel *> models = liveModels();
    for (TransfersListModel *model : models) {
        if (model->m_checkpointTimer->isActive())
            model->checkpoint();
    }
    ListFileWriter::instance()->waitUntilWritten();
}

void TransfersListModel::setDamagedFileAside(const QString &path, const QString &reason)
{
    const QString aside = path + QStringLiteral(".bad");
    // QFile::rename() does not replace an existing file, so an older one has to go first; only the
    // latest damaged file is kept. Callers close the file before this, since Windows may refuse to
    // rename an open one.
    QFile::remove(aside);
    QFile::rename(path, aside);
    Logger::instance()->error(QStringLiteral("Damaged serialization file mirabold.cache (%1): transfers read before "
                                             "the damage are kept, the file is kept as %2")
                                  .arg(reason, aside));
}

void TransfersListModel::loadState()
{
    const QString path = cacheFilePath();
    if (path.isEmpty())
        return;
    // What this process wrote last is what it reads.
    waitForCheckpoints();
    QFile file(path);
    // A missing file, as on a first start, leaves the list as it is and logs nothing.
    if (!file.open(QIODevice::ReadOnly))
        return;

    QDataStream in(&file);
    qint32 major = 0;
    qint32 minor = 0;
    in >> major >> minor;
    if (in.status() != QDataStream::Ok) {
        file.close();
        setDamagedFileAside(path, QStringLiteral("no header"));
        return;
    }
    qint32 ownMajor = 0;
    qint32 ownMinor = 0;
    versionNumbers(&ownMajor, &ownMinor);
    // Only the first two numbers count: a file from 4.13.1 is read by 4.13.2, while 4.14 logs an
    // error and deletes it.
    if (major != ownMajor || minor != ownMinor) {
        Logger::instance()->error(
            QStringLiteral("Incorrect version of serialization file mirabold.cache. Transfers will not be loaded"));
        file.close();
        file.remove();
        return;
    }

    QString damage;
    QList<AbstractTransferItem *> loaded;
    qint32 count = 0;
    in >> count;
    // The smallest record adds up to 56 bytes, which gives checkCount() a measure for the count
    // before any record is read.
    if (!checkCount(in, count, minimumRecordBytes))
        damage = QStringLiteral("bad record count");
    // No length stands before a record, so after a bad one the start of the next cannot be found
    // and the loop ends.
    for (qint32 i = 0; damage.isEmpty() && i < count; ++i) {
        qint16 type = 0;
        in >> type;
        AbstractTransferItem *item = nullptr;
        if (in.status() != QDataStream::Ok)
            damage = QStringLiteral("record %1 cut short").arg(i);
        else if (type == AbstractTransferItem::MailTransfer)
            item = new MailTransferItem;
        else if (type == AbstractTransferItem::StorageTransfer)
            item = new StorageTransferItem;
        else
            damage = QStringLiteral("record %1 of unknown type %2").arg(i).arg(type);
        if (!item)
            break;
        item->loadFromStream(in);
        if (in.status() != QDataStream::Ok) {
            // The half-read item belongs to nobody yet, so it is deleted here. Those in loaded
            // pass to the model further down.
            delete item;
            damage = QStringLiteral("record %1 damaged").arg(i);
            break;
        }
        loaded.append(item);
    }

    // All marks start as false. A missing or unreadable trailer leaves them so and does not count
    // as damage, since the records before it are whole.
    QVector<bool> marks(loaded.size(), false);
    if (damage.isEmpty() && !in.atEnd()) {
        quint32 magic = 0;
        qint32 markCount = 0;
        in >> magic >> markCount;
        // Mark i belongs to record i, so the counts have to match. The marks are read into a
        // vector of their own, and a trailer cut short leaves all of them false instead of taking
        // over a part.
        if (in.status() == QDataStream::Ok && magic == trailerMagic && markCount == loaded.size()) {
            QVector<bool> read(markCount, false);
            for (bool &mark : read)
                in >> mark;
            if (in.status() == QDataStream::Ok)
                marks = read;
        }
    }
    file.close();
    if (!damage.isEmpty())
        setDamagedFileAside(path, damage);

    if (!loaded.isEmpty()) {
        // One insertion for the whole list: row by row, every view and
        // every look-up over the rows before made a long list quadratic.
        const int first = m_items.size();
        const bool firstStarts = m_items.isEmpty();
        for (int i = 0; i < loaded.size(); ++i)
            loaded.at(i)->setInterrupted(marks.at(i));
        // The last row is inclusive: two transfers loaded behind three existing ones take rows 3
        // to 4. m_members is filled before endInsertRows(), so slots run by it find the items as
        // members.
        beginInsertRows(QModelIndex(), first, first + loaded.size() - 1);
        m_items.append(loaded);
        for (const AbstractTransferItem *item : qAsConst(loaded))
            m_members.insert(item);
        endInsertRows();
        // The first transfer starts, as one added to an empty list, and so
        // do those that were working when the list was written; the others
        // stay as they were.
        m_loading = true;
        for (int i = 0; i < loaded.size(); ++i) {
            AbstractTransferItem *item = loaded.at(i);
            // Connected before the start, so that a finish or a new record reported during it is
            // not missed. m_loading meanwhile turns away row updates and puts checkpoints off to
            // the delay.
            connectItem(item);
            if ((i == 0 && firstStarts) || marks.at(i))
                item->start();
        }
        m_loading = false;
        emit dataChanged(index(first), index(m_items.size() - 1));
    }
    updateTotalProgress();
    // What could be read is kept under the usual name again.
    if (!damage.isEmpty())
        checkpoint();
}

} // namespace mirabold::ui::models
