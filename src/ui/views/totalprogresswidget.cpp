/*
 * Draws a summary bar from the last figures passed to handleTotalProgressChanged() and hit-tests
 * two icons on it. The slot stores the percentage and the finished text, which painting then
 * reads. Mouse events keep the last position in m_mouse, which selects the hover images, the
 * tooltip and the signal to emit. Painting and hit-testing share the same two rectangle methods,
 * so a moved icon takes its click area with it.
 */
#include "totalprogresswidget.h"

#include "app/formatting.h"
#include "ui/views/transferlook.h"

#include <QMouseEvent>
#include <QPainter>

namespace mirabold::ui::views {

TotalProgressWidget::TotalProgressWidget(QWidget *parent)
    : QWidget(parent)
    , m_text(QStringLiteral("No transfers"))
    , m_play(TransferLook::image(QStringLiteral(":/actions/images/play.png")))
    , m_playOver(TransferLook::image(QStringLiteral(":/actions/images/play_over.png")))
    , m_pause(TransferLook::image(QStringLiteral(":/actions/images/pause.png")))
    , m_pauseOver(TransferLook::image(QStringLiteral(":/actions/images/pause_over.png")))
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would
    // change neither icon nor tooltip.
    setMouseTracking(true);
}

void TotalProgressWidget::handleTotalProgressChanged(int progress, int count, qint64 speed)
{
    m_progress = progress;
    // The count is tested first, so 0 transfers at 100 percent reads "No transfers" and not as a
    // success.
    if (count == 0)
        m_text = QStringLiteral("No transfers");
    else if (progress == 100)
        m_text = QStringLiteral("All transfers were successfully completed.");
    else
        m_text = QStringLiteral("%1% of %2 transfers (%3/sec)").arg(progress).arg(count).arg(formatSize(speed));
    update();
}

QRect TotalProgressWidget::startAllRect() const
{
    // Both corners are inclusive, giving 17 by 17 pixels: at height 25, middle is 4 and the area
    // covers rows 5 to 21.
    const int middle = (height() - 17) / 2;
    return QRect(QPoint(width() - 45, middle + 1), QPoint(width() - 29, middle + 17));
}

QRect TotalProgressWidget::stopAllRect() const
{
    return startAllRect().translated(20, 0);
}

void TotalProgressWidget::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    QPainter painter(this);

    // The outline of the frame runs along the widget's edges.
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)));
    // At width 304 and 50 percent, f is 150: the fill covers columns 2 to 151 and the black text
    // starts at 152.
    const int f = qRound(float(m_progress) * float(w - 4) * 0.01f);
    const QRect fill(QPoint(2, 2), QPoint(f + 1, h - 3));
    if (f > 0)
        painter.fillRect(fill, TransferLook::doneColor);

    // The text twice: white where it lies over the fill, black beside it.
    const QRect textRect(QPoint(7, 2), QPoint(w - 4, h - 3));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    painter.save();
    painter.setClipRect(fill);
    painter.setPen(Qt::white);
    painter.drawText(textRect, flags, m_text);
    painter.setClipRect(QRect(QPoint(f + 2, 2), QPoint(f + 401, h - 3)));
    painter.setPen(Qt::black);
    painter.drawText(textRect, flags, m_text);
    // Drops the text clip, which would otherwise cut the icons drawn next.
    painter.restore();

    const QRect start = startAllRect();
    const QRect stop = stopAllRect();
    // At their own size from the areas' corners: scaled into the 17-pixel
    // areas the 18-pixel images would lose a line.
    painter.drawPixmap(start.topLeft(), start.contains(m_mouse) ? m_playOver : m_play);
    painter.drawPixmap(stop.topLeft(), stop.contains(m_mouse) ? m_pauseOver : m_pause);
}

void TotalProgressWidget::updateToolTip()
{
    if (startAllRect().contains(m_mouse))
        setToolTip(QStringLiteral("Start all transfers"));
    else if (stopAllRect().contains(m_mouse))
        setToolTip(QStringLiteral("Stop all transfers"));
    else
        setToolTip(QString());
}

void TotalProgressWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse = event->pos();
    updateToolTip();
    update();
}

void TotalProgressWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // A point outside the widget, so that neither icon keeps its hover image once the mouse has
    // left.
    m_mouse = QPoint(-1, -1);
    updateToolTip();
    update();
}

void TotalProgressWidget::mousePressEvent(QMouseEvent *event)
{
    // The press decides by where it is; a press needs no movement first.
    m_mouse = event->pos();
    if (startAllRect().contains(m_mouse))
        emit startAll();
    else if (stopAllRect().contains(m_mouse))
        emit stopAll();
}

} // namespace mirabold::ui::views
