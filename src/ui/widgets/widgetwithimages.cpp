/*
 * Paints one of two borrowed images according to m_hovered, which enterEvent and leaveEvent flip;
 * setters and hover changes end in update(), so paintEvent alone picks the image.
 */
#include "widgetwithimages.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

namespace mirabold::ui::widgets {

WidgetWithImages::WidgetWithImages(QWidget *parent)
    : QWidget(parent)
{ }

void WidgetWithImages::setNormalImage(const QImage *image)
{
    m_normalImage = image;
    update();
}

void WidgetWithImages::setHoverImage(const QImage *image)
{
    m_hoverImage = image;
    update();
}

void WidgetWithImages::mousePressEvent(QMouseEvent *event)
{
    // On the press, whichever button: a link reacts at once, also to the
    // right button.
    event->accept();
    emit mouseClicked();
}

void WidgetWithImages::mouseMoveEvent(QMouseEvent *event)
{
    // Accepted so that the move does not go on to the parent widget.
    event->accept();
}

void WidgetWithImages::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void WidgetWithImages::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void WidgetWithImages::paintEvent(QPaintEvent *)
{
    const QImage *image = m_hovered && m_hoverImage ? m_hoverImage : m_normalImage;
    if (!image)
        return;
    QPainter painter(this);
    // Drawn unscaled from the top left corner, whatever the widget's size.
    painter.drawImage(QPoint(0, 0), *image);
}

} // namespace mirabold::ui::widgets
