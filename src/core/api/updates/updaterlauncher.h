#pragma once

#include <QString>

namespace mirabold::core::api::updates {

// Hands the installation of a new version over to the updater program. The
// updater runs from a copy in the per-user updater directory, beside copies
// of what it needs from the application directory, so that nothing of the
// installed client is in use while it runs. Starts the copy with the path of
// the client program it came from, and returns whether it was started; the
// caller then quits. The application directory is the client's own unless
// another is named.
bool launchUpdater(const QString &applicationDirectory = QString());

} // namespace mirabold::core::api::updates
