#pragma once

#include <QString>

namespace mirabold {

// Stored form of the passwords in mirabold.config: the build's prefix and
// suffix texts around the password, as UTF-8 bytes in lower-case hex. The
// configurator writes the same form, so both use these two functions.
QString scramblePassword(const QString &password);
QString unscramblePassword(const QString &stored);

} // namespace mirabold
