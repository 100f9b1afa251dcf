/*
 * Fills the description once, from the child elements of one version element; afterwards the
 * values are only read. A flag is true for the exact text "1" alone, so "true" or a missing child
 * gives false.
 */
#include "versiondescription.h"

#include "core/api/answerreading.h"

#include <QDomElement>

namespace mirabold::core::api::updates {

VersionDescription::VersionDescription(const QDomElement &version, QObject *parent)
    : QObject(parent)
    , m_version(childText(version, QStringLiteral("version")))
    , m_os(childInt(version, QStringLiteral("os")))
    , m_critical(childText(version, QStringLiteral("is_critical")) == QLatin1String("1"))
    , m_development(childText(version, QStringLiteral("is_dev")) == QLatin1String("1"))
    , m_description(childText(version, QStringLiteral("description")))
    , m_releaseDate(childText(version, QStringLiteral("date_release")))
{ }

} // namespace mirabold::core::api::updates
