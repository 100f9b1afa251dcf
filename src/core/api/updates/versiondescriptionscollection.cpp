#include "versiondescriptionscollection.h"

#include "core/api/answerreading.h"
#include "versiondescription.h"

#include <QDomElement>

namespace mirabold::core::api::updates {

VersionDescriptionsCollection::VersionDescriptionsCollection(const QDomElement &data, QObject *parent)
    : QObject(parent)
    , m_os(childInt(data, QStringLiteral("os")))
    , m_development(childText(data, QStringLiteral("is_dev")) == QLatin1String("1"))
    , m_critical(childText(data, QStringLiteral("is_critical")) == QLatin1String("1"))
{
    const QString tag = QStringLiteral("version");
    const QDomElement versions = data.firstChildElement(QStringLiteral("versions"));
    for (QDomElement version = versions.firstChildElement(tag); !version.isNull();
         version = version.nextSiblingElement(tag))
        m_versions.append(new VersionDescription(version, this));
}

QString VersionDescriptionsCollection::newestVersion() const
{
    QString newest;
    for (const VersionDescription *version : m_versions) {
        if (newest.isEmpty() || version->version() > newest)
            newest = version->version();
    }
    return newest;
}

} // namespace mirabold::core::api::updates
