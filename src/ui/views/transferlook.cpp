/*
 * Turns a transfer's state into text, colour, icon path and percentage, and paints the text and
 * the bar with the painter and rectangles the caller passes. Nothing about an item is kept between
 * calls, so a repaint shows its current state. An error takes precedence over the finished state
 * in text, icon and colour alike. drawText relies on fittedText for line breaks and shortening.
 */
#include "transferlook.h"

#include "app/formatting.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/modelspeedviewer.h"
#include "ui/models/modelspeedviewerregistry.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmapCache>
#include <QRect>
#include <QStringList>
#include <QTextLayout>

namespace mirabold::ui::views {

using models::AbstractTransferItem;
using models::ModelSpeedViewerRegistry;

const QColor TransferLook::doneColor(31, 173, 96);
const QColor TransferLook::errorColor(232, 0, 25);
const QColor TransferLook::outlineColor(115, 115, 115);

QString TransferLook::text(AbstractTransferItem *item, RemainingWord word)
{
    if (item->hasError())
        return item->errorText();
    if (item->isFinished()) {
        return QStringLiteral("%1.\nFile(s) successfully %2.")
            .arg(item->destination(),
                 item->transferType() == AbstractTransferItem::MailTransfer ? QStringLiteral("sent")
                                                                            : QStringLiteral("uploaded"));
    }
    // The number goes in first, so a percent marker inside the destination is not replaced in
    // turn.
    if (item->stage() == AbstractTransferItem::Preparing)
        return QStringLiteral("[Preparing %1%] %2.").arg(item->preparationPercent()).arg(item->destination());

    const qint64 speed = ModelSpeedViewerRegistry::viewerFor(item)->currentSpeed();
    const qint64 total = item->totalSize();
    const qint64 uploaded = item->uploadedBytes();
    // Both formats number their places alike, so one argument list serves them; %5, the
    // destination, comes first on screen but fifth in the list.
    const QString format = word == RemainingWord::TimeRemaining
        ? QStringLiteral("%5.\n%1 of %2 uploaded (%3%), %4/sec, time remaining %6.")
        : QStringLiteral("%5.\n%1 of %2 uploaded (%3%), %4/sec, remains %6.");
    // One multi-argument call: a destination holding "%1" stays as it is.
    return format.arg(formatSize(uploaded), formatSize(total), QString::number(percent(item)), formatSize(speed),
                      item->destination(), formatRemainingTime(speed, total - uploaded));
}

int TransferLook::percent(const AbstractTransferItem *item)
{
    // Rounded, not cut off: a progress of 0.996 already reads 100 while the transfer still runs.
    return qRound(item->progress() * 100.0f);
}

QString TransferLook::kindIconPath(const AbstractTransferItem *item)
{
    QString kind;
    switch (item->transferType()) {
    case AbstractTransferItem::MailTransfer:
        kind = QStringLiteral("message");
        break;
    case AbstractTransferItem::StorageTransfer:
        kind = QStringLiteral("storage");
        break;
    default:
        // image() turns the empty path into a null pixmap, which the panel skips.
        return QString();
    }
    const QString state = item->hasError() ? QStringLiteral("error")
        : item->isFinished()               ? QStringLiteral("done")
                                           : QStringLiteral("in-progress");
    return QStringLiteral(":/labels/images/%1_%2.png").arg(kind, state);
}

QColor TransferLook::barColor(const AbstractTransferItem *item)
{
    return item->hasError() ? errorColor : doneColor;
}

QPixmap TransferLook::image(const QString &path)
{
    QPixmap pixmap;
    if (path.isEmpty())
        return pixmap;
    // A failed load is not cached, so a missing image is tried again on each call.
    if (!QPixmapCache::find(path, &pixmap) && pixmap.load(path))
        QPixmapCache::insert(path, pixmap);
    return pixmap;
}

QString TransferLook::fittedText(const QString &text, const QFont &font, const QPaintDevice *device, int width,
                                 int height)
{
    const QFontMetrics metrics(font, const_cast<QPaintDevice *>(device));
    QStringList lines;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        // The usual case, cheap to tell: the line fits as it is.
        if (metrics.horizontalAdvance(paragraph) <= width) {
            lines.append(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font, const_cast<QPaintDevice *>(device));
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's text range is read, since it decides where
            // the line breaks; trimming drops the space left at the break.
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    // The rows are laid out for two lines; a larger font may run a little
    // over the rectangle rather than lose the second.
    const int room = qMax(textLines, height / qMax(1, metrics.lineSpacing()));
    // With a height of 32 and a line spacing of 15, room is 2: of four lines the first stays, and
    // the other three are joined and cut to the width as the second.
    if (lines.size() > room) {
        const QString rest = QStringList(lines.mid(room - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, room - 1);
        lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
    }
    return lines.join(QLatin1Char('\n'));
}

void TransferLook::drawText(QPainter *painter, const QRect &rect, const QString &text)
{
    // No wrapping flag, as the text already holds its line breaks; TextDontClip lets two lines of
    // a larger font show in full.
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                      fittedText(text, painter->font(), painter->device(), rect.width(), rect.height()));
}

void TransferLook::drawBar(QPainter *painter, const QRect &frame, QRect fill, const QColor &color)
{
    painter->fillRect(frame, Qt::white);
    if (fill.width() > 0)
        painter->fillRect(fill, color);
    painter->save();
    // The panel calls with a white brush set, which drawRect would otherwise use to paint over the
    // fill.
    painter->setBrush(Qt::NoBrush);
    painter->setPen(outlineColor);
    painter->drawRect(frame);
    painter->restore();
}

} // namespace mirabold::ui::views
