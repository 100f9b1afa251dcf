#pragma once

#include <QString>

namespace mirabold {

// "1.5 KB", "5.0 MB": the byte counts shown in the transfer views and forms.
QString formatSize(qint64 bytes);

// "07 sec", "05:09", " 1:05:09" at the given speed (bytes per second); "-" at speed 0.
QString formatRemainingTime(qint64 speed, qint64 remaining);

} // namespace mirabold
