#pragma once

#include <QObject>

#include <array>

namespace mirabold::ui::models {

class AbstractTransferItem;

// The speed meter of one transfer. It samples the transfer's reported speed
// on every stateChanged and gives two readings: a display speed, the mean of
// the last ten samples, renewed only every eleventh reading so that the
// figure does not flicker on every paint; and a stall-check speed, the last
// non-zero sample while the transfer runs, so that the list's watchdog never
// stops a transfer that has once moved data and still runs. The meter does
// no timing of its own. Refuses a null transfer with MBException.
class ModelSpeedViewer final : public QObject
{
    Q_OBJECT

public:
    explicit ModelSpeedViewer(AbstractTransferItem *item);

    qint64 currentSpeed();
    qint64 stallCheckSpeed() const;

    static constexpr int capacity = 10;
    static constexpr int refreshPeriod = 10;

public slots:
    void OnModelStateChanged(mirabold::ui::models::AbstractTransferItem *pItem);

private:
    qint64 average() const;

    AbstractTransferItem *const m_item;
    qint64 m_lastNonZeroSample = 0;
    std::array<qint64, capacity> m_samples {};
    int m_writeIndex = -1;
    bool m_full = false;
    int m_readings = 0;
    qint32 m_cachedAverage = 0;
};

} // namespace mirabold::ui::models
