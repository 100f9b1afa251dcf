#include "welcomepanelwidget.h"

#include <QPainter>

namespace mirabold::ui::widgets {

WelcomePanelWidget::WelcomePanelWidget(QWidget *parent)
    : QWidget(parent)
    , m_background(QStringLiteral(":/common/images/app_logo_bg.png"))
    , m_logo(QStringLiteral(":/common/images/miraboldlogo.png"))
{ }

void WelcomePanelWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int tileWidth = m_background.width();
    if (tileWidth > 0) {
        // From one pixel left of the edge, one copy more than fits, so that
        // the right edge is covered whatever the width.
        const int copies = width() / tileWidth + 1;
        for (int i = 0; i < copies; ++i)
            painter.drawImage(QPoint(-1 + i * tileWidth, 0), m_background);
    }
    painter.drawImage(QPoint(10, (m_background.height() - m_logo.height()) / 2), m_logo);
}

} // namespace mirabold::ui::widgets
