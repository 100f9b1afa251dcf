#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

// What the view tests look at in a rendered widget.
namespace renderchecks {

inline QImage grab(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

// An image as it shows at its place: drawn over `background`, or the bare
// background for no image.
inline QImage imageOn(const QString &path, const QSize &size, const QColor &background)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    if (!path.isEmpty()) {
        QPainter painter(&image);
        painter.drawPixmap(0, 0, QPixmap(path));
    }
    return image;
}

// Black text left-aligned and vertically centred, as `widget` draws it
// (its font at its resolution).
inline QImage textOn(const QString &text, const QWidget *widget, const QSize &size, const QColor &background)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(qRound(widget->logicalDpiX() / 0.0254));
    image.setDotsPerMeterY(qRound(widget->logicalDpiY() / 0.0254));
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(widget->font());
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

// Glyphs drawn through a widget and straight onto an image may differ in
// the last bits of their smoothing; another text differs by far more.
inline bool looksAlike(const QImage &one, const QImage &other)
{
    if (one.size() != other.size())
        return false;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x) {
            const QRgb a = one.pixel(x, y);
            const QRgb b = other.pixel(x, y);
            if (qAbs(qRed(a) - qRed(b)) > 16 || qAbs(qGreen(a) - qGreen(b)) > 16 || qAbs(qBlue(a) - qBlue(b)) > 16)
                return false;
        }
    }
    return true;
}

// Some pixel of the region passes the test.
template<class Test> bool anyPixel(const QImage &image, const QRect &region, Test test)
{
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            if (test(image.pixelColor(x, y)))
                return true;
        }
    }
    return false;
}

inline bool isDark(const QColor &color)
{
    return qGray(color.rgb()) < 100;
}

} // namespace renderchecks
