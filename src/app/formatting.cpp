/*
 * Turns byte counts and transfer speeds into short display texts, without any state. Sizes are
 * scaled in steps of 1024; times are whole seconds split into fields.
 */
#include "formatting.h"

#include <array>

namespace mirabold {

QString formatSize(qint64 bytes)
{
    static const std::array<QString, 5> units = { QStringLiteral("byte(s)"), QStringLiteral("KB"), QStringLiteral("MB"),
                                                  QStringLiteral("GB"), QStringLiteral("TB") };
    std::size_t unit = 0;
    // Scaled beside the integer count to keep the fraction that integer division drops: 1536
    // becomes 1 in bytes but 1.5 here.
    double shown = static_cast<double>(bytes);
    // The integer count decides when to step; 1048575 therefore stays at 1024.0 KB.
    // Counts of 1024 TB and more stay in TB.
    while (bytes >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        shown *= 1.0 / 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(shown, 0, 'f', 1).arg(units[unit]);
}

QString formatRemainingTime(qint64 speed, qint64 remaining)
{
    if (speed == 0)
        return QStringLiteral("-");
    // All three values are totals, hence the subtractions below: 3909 seconds give 65 minutes and
    // 1 hour, shown as " 1:05:09".
    const qint64 seconds = remaining / speed;
    const qint64 minutes = seconds / 60;
    const qint64 hours = seconds / 3600;
    const QChar zero = QLatin1Char('0');
    if (minutes == 0)
        return QStringLiteral("%1 sec").arg(seconds, 2, 10, zero);
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes, 2, 10, zero).arg(seconds - 60 * minutes, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char(' '))
        .arg(minutes - 60 * hours, 2, 10, zero)
        .arg(seconds - 60 * minutes, 2, 10, zero);
}

} // namespace mirabold
