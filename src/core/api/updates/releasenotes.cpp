/*
 * Renders version descriptions as one HTML string, in the order of the list; an empty list gives
 * an empty string.
 */
#include "releasenotes.h"

#include "versiondescription.h"

namespace mirabold::core::api::updates {

QString releaseNotesHtml(const QList<VersionDescription *> &versions)
{
    QString html;
    for (const VersionDescription *version : versions) {
        // The two-argument arg() fills both places in one pass, so a %2 inside the version text
        // would stay as it is.
        html += QStringLiteral("<p><b>Version: %1</b> (%2)</p>")
                    .arg(version->version(),
                         version->isCritical() ? QStringLiteral("required") : QStringLiteral("optional"));
        html += QStringLiteral("<p>Released : %1<br/></p>").arg(version->releaseDate());
        html += QStringLiteral("<p>Description :<br/></p>");
        html += QStringLiteral("<div>%1</div>").arg(version->description());
        html += QStringLiteral("<p><br/></p>");
    }
    return html;
}

} // namespace mirabold::core::api::updates
