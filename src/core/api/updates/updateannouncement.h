#pragma once

namespace mirabold::core::api::updates {

class VersionDescriptionsCollection;

// Decides, after the versions check at login, whether the user is asked to
// update. A newest version text other than the one last announced is asked
// about and noted as announced (Updates.lastAvailableVersion); an announced
// version again only while the collection calls the update critical. No
// versions: nothing to ask.
bool shouldAskForUpdate(const VersionDescriptionsCollection &versions);

} // namespace mirabold::core::api::updates
