#pragma once

#include <QStringList>

namespace mirabold::core::api::updates {

class VersionDescription;

// The release notes of one version as rich-text paragraphs, in the form the
// preferences and the updater show them: heading, release date, description
// (which may hold HTML of its own) and a closing break.
QStringList releaseNoteParagraphs(const VersionDescription &version);

} // namespace mirabold::core::api::updates
