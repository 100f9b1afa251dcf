#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QFont;
class QPaintDevice;
class QPainter;
class QRect;

namespace mirabold::ui::models {
class AbstractTransferItem;
}

namespace mirabold::ui::views {

// What the transfer list row and the current-transfer panel show of a
// transfer in the same way: the kind icon, the two lines of text, the bar's
// percentage and colours, and the images they are drawn from. Images are
// read from the resources once and then taken from the pixmap cache, since
// rows are painted several times a second while transfers run.
class TransferLook final
{
public:
    // The word before the remaining time: the list row says "time remaining",
    // the panel "remains".
    enum class RemainingWord { TimeRemaining, Remains };

    static QString text(models::AbstractTransferItem *item, RemainingWord word);
    static int percent(const models::AbstractTransferItem *item);
    // Empty for a kind without an icon.
    static QString kindIconPath(const models::AbstractTransferItem *item);
    static QColor barColor(const models::AbstractTransferItem *item);

    // The image of a resource path; a null pixmap for a missing one.
    static QPixmap image(const QString &path);

    // Draws the text left-aligned and vertically centred in the rectangle,
    // wrapped at words where a line is too long; what finds no room (a long
    // error text) ends in "..." on the last line.
    static void drawText(QPainter *painter, const QRect &rect, const QString &text);
    static QString fittedText(const QString &text, const QFont &font, const QPaintDevice *device, int width,
                              int height);

    // The frame filled white, the fill in its colour (nothing at width 0),
    // then the frame's grey outline, stroked as QPainter strokes a QRect.
    static void drawBar(QPainter *painter, const QRect &frame, QRect fill, const QColor &color);

    // The text of a row or panel has room for this many lines.
    static constexpr int textLines = 2;

    static const QColor doneColor; // the bar of a transfer that goes well
    static const QColor errorColor;
    static const QColor outlineColor;
};

} // namespace mirabold::ui::views
