/*
 * Weighs the collection's newest version text against the stored one to answer yes or no.
 */
#include "updateannouncement.h"

#include "app/configuration.h"
#include "versiondescriptionscollection.h"

namespace mirabold::core::api::updates {

bool shouldAskForUpdate(const VersionDescriptionsCollection &versions)
{
    if (versions.versions().isEmpty())
        return false;
    Configuration *configuration = Configuration::instance();
    const QString newest = versions.newestVersion();
    // Any difference counts, so a text that sorts lower than the stored one asks too.
    if (newest != configuration->lastAvailableVersion()) {
        configuration->setLastAvailableVersion(newest);
        return true;
    }
    return versions.isCritical();
}

} // namespace mirabold::core::api::updates
