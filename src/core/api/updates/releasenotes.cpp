#include "releasenotes.h"

#include "versiondescription.h"

namespace mirabold::core::api::updates {

QStringList releaseNoteParagraphs(const VersionDescription &version)
{
    return {
        QStringLiteral("<b>Version: %1</b> (%2)")
            .arg(version.version(), version.isCritical() ? QStringLiteral("required") : QStringLiteral("optional")),
        QStringLiteral("Released : %1<br/>").arg(version.releaseDate()),
        QStringLiteral("Description :<br/>"),
        version.description(),
        QStringLiteral("<br/>"),
    };
}

} // namespace mirabold::core::api::updates
