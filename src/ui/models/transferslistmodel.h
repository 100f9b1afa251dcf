#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>

class QTimer;

namespace mirabold::ui::models {

class AbstractTransferItem;

// Every transfer of the running client, in the order added. It decides what
// starts when (a transfer added to an empty list at once, a waiting one when
// another finishes or when its stall watchdog fires), computes the total
// progress and mean speed, logs a report for each finished transfer and keeps
// the list in mirabold.cache so that nothing is lost across a restart.
//
// The file: three qint32 (version major, minor, record count), then per
// transfer a qint16 type code and the transfer's record; after the records a
// small trailer that older readers never reach: a magic number, a count and
// one interrupted mark per record, so that transfers that were running come
// back running. The file is replaced atomically, readable by the user only,
// and checkpointed without stopping anything: at once when a transfer
// finishes or learns its upload id (losing those costs the user work on the
// service) and when the session asks to save; a transfer added or removed
// only marks the list, written at most once per checkpoint delay, so that
// adding many transfers does not write the whole list for each of them.
// saveState() is the full save of a quit and stops running transfers.
// Reading stops at the first damaged record; what was read before it stays
// and the damaged file is kept aside as mirabold.cache.bad.
//
// The model owns the transfers handed to it, also those removed from the
// list: they live on (stopped) until the model goes, because views and the
// speed meters may still refer to them.
class TransfersListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TransfersListModel(QObject *parent = nullptr);
    ~TransfersListModel() override;
    Q_DISABLE_COPY_MOVE(TransfersListModel)

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The transfer's address as quint64, for DisplayRole of a valid row.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QList<AbstractTransferItem *> items() const { return m_items; }
    bool hasInterrupted() const;

    // Where the list is kept; by default mirabold.cache in the per-user
    // application data directory.
    QString cacheFilePath() const;
    void setCacheFilePath(const QString &path) { m_cacheFilePath = path; }
    // Checkpoints reach the disk on a thread of their own; this returns once
    // every one taken so far is there (or has failed and been logged),
    // those of every model in the process that were still waiting for
    // their delay included. GUI thread only.
    static void waitForCheckpoints();

    // Period of the refresh run: the stall watchdog's step and the progress.
    int refreshInterval() const;
    void setRefreshInterval(int milliseconds);
    // Longest time a marked change waits for its checkpoint.
    int checkpointDelay() const;
    void setCheckpointDelay(int milliseconds);

    static constexpr int defaultRefreshInterval = 500;
    static constexpr int defaultCheckpointDelay = 1000;
    static constexpr quint32 trailerMagic = 0x4d42494d; // "MBIM"

public slots:
    void addItem(mirabold::ui::models::AbstractTransferItem *item);
    void removeItem(mirabold::ui::models::AbstractTransferItem *item);
    void handleDataChanged(mirabold::ui::models::AbstractTransferItem *item);
    void onTransferFinished();
    // The total progress and mean speed of the transfers as they stand;
    // changes nothing, so it may run on every change.
    void updateTotalProgress();
    // The refresh timer's run: one stall watchdog step for every transfer,
    // then the progress. Nothing else steps the watchdog: a load, an add or
    // a burst of state changes would otherwise stop transfers early.
    void refresh();
    void loadState();
    void saveState();
    // Writes the list as it stands, now, without stopping anything.
    void checkpoint();
    // The list-wide commands of the transfer list view.
    void startAll();
    void stopAll();

signals:
    void transferFinished();
    void totalProgressChanged(int progress, int count, qint64 speed);

private slots:
    void onRecordChanged();

private:
    void connectItem(AbstractTransferItem *item);
    bool othersIdle();
    // Marks the list for the next delayed checkpoint.
    void markChanged();
    void writeCache(bool stopRunning);
    void setDamagedFileAside(const QString &path, const QString &reason);
    void writeReport(AbstractTransferItem *item);

    QList<AbstractTransferItem *> m_items;
    QSet<const AbstractTransferItem *> m_members; // those of m_items, for a quick look-up
    QSet<AbstractTransferItem *> m_departed;
    // The transfer last seen working: looked at first when a new one asks
    // whether others work, so that a long list is not walked on every add.
    const AbstractTransferItem *m_activeHint = nullptr;
    int m_lastProgress = 0;
    QTimer *m_refreshTimer;
    QTimer *m_checkpointTimer; // runs while a change waits for its checkpoint
    QTimer *m_progressTimer; // one progress run for a burst of adds and removes
    QString m_cacheFilePath;
    bool m_loading = false;
    bool m_inBatch = false; // in a run over every transfer
};

} // namespace mirabold::ui::models
