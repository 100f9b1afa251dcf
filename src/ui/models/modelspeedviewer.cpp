/*
 * Keeps a ring of a transfer's latest speed samples and answers speed readings. stateChanged fills
 * the ring; currentSpeed averages it now and then, while stallCheckSpeed ignores the ring and uses
 * the last non-zero sample. Once the transfer no longer runs, both return its own speed.
 */
#include "modelspeedviewer.h"

#include "app/mbexception.h"
#include "ui/models/abstracttransferitem.h"

namespace mirabold::ui::models {

ModelSpeedViewer::ModelSpeedViewer(AbstractTransferItem *item)
    : m_item(item)
{
    if (!item)
        MBException::raise(QStringLiteral("Passed transfer model empty!"));
    connect(item, &AbstractTransferItem::stateChanged, this, &ModelSpeedViewer::OnModelStateChanged);
    m_cachedAverage = qint32(average());
}

void ModelSpeedViewer::OnModelStateChanged(AbstractTransferItem *pItem)
{
    if (pItem != m_item)
        return;
    const qint64 sample = m_item->speed();
    if (sample != 0)
        m_lastNonZeroSample = sample;
    if (++m_writeIndex > capacity - 1) {
        m_full = true;
        m_writeIndex = 0;
    }
    m_samples[size_t(m_writeIndex)] = sample;
}

qint64 ModelSpeedViewer::average() const
{
    // Until the ring is full only the slots written count: after three samples m_writeIndex is 2,
    // so n is 3.
    const int n = m_full ? capacity : m_writeIndex + 1;
    if (n == 0)
        return 0;
    qint64 sum = 0;
    for (int i = 0; i < n; ++i)
        sum += m_samples[size_t(i)];
    return sum / n;
}

qint64 ModelSpeedViewer::currentSpeed()
{
    if (!m_item->isRunning())
        return m_item->speed();
    if (++m_readings > refreshPeriod) {
        m_readings = 0;
        m_cachedAverage = qint32(average());
    }
    return m_cachedAverage;
}

qint64 ModelSpeedViewer::stallCheckSpeed() const
{
    return m_item->isRunning() ? m_lastNonZeroSample : m_item->speed();
}

} // namespace mirabold::ui::models
