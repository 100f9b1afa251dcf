#pragma once

#include <QList>
#include <QString>

namespace mirabold::core::api::updates {

class VersionDescription;

// The release notes of the versions as one rich-text document, in the form
// the preferences and the updater show them: per version a heading with
// "required" or "optional", the release date and the description. The
// description may hold HTML of its own; each sits in a block of its own,
// so that a list it opens does not run on into the next version.
QString releaseNotesHtml(const QList<VersionDescription *> &versions);

} // namespace mirabold::core::api::updates
