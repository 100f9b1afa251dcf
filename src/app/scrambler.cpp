#include "scrambler.h"

#include "buildsettings.h"

#include <QByteArray>

namespace mirabold {

QString scramblePassword(const QString &password)
{
    const QString wrapped
        = QLatin1String(buildsettings::scramblePrefix) + password + QLatin1String(buildsettings::scrambleSuffix);
    return QString::fromLatin1(wrapped.toUtf8().toHex());
}

QString unscramblePassword(const QString &stored)
{
    if (stored.isEmpty())
        return {};
    // Characters that are not hex digits are skipped, as a hand-edited file may hold spaces or line breaks.
    QByteArray digits;
    digits.reserve(stored.size());
    for (const QChar c : stored) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            digits.append(static_cast<char>(u));
    }
    if (digits.size() % 2)
        digits.chop(1);
    QString text = QString::fromUtf8(QByteArray::fromHex(digits));
    text.remove(QLatin1String(buildsettings::scramblePrefix));
    text.remove(QLatin1String(buildsettings::scrambleSuffix));
    return text;
}

} // namespace mirabold
