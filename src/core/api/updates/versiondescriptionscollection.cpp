/*
 * Turns the answer's data element into a list of version objects and answers questions about their
 * order. Two orders are at work: newestVersion() compares whole texts, while versionsNewerThan()
 * goes through compareVersions(), so the two can disagree about which version is ahead.
 */
#include "versiondescriptionscollection.h"

#include "core/api/answerreading.h"
#include "versiondescription.h"

#include <QDomElement>

namespace mirabold::core::api::updates {

namespace {

// Missing parts count as 0 (4.13 equals 4.13.0); a part that is not a
// number compares as text.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < qMax(left.size(), right.size()); ++i) {
        // The shorter version is padded: for 4.13 against 4.13.0 the third part becomes "0" on the
        // left, and the result is 0.
        const QString l = left.value(i, QStringLiteral("0"));
        const QString r = right.value(i, QStringLiteral("0"));
        bool lNumber = false;
        bool rNumber = false;
        const qlonglong ln = l.toLongLong(&lNumber);
        const qlonglong rn = r.toLongLong(&rNumber);
        if (lNumber && rNumber) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
        } else if (l != r) {
            // One part that is not a number is enough to get here: "13-beta" against "13" compares
            // as text and comes out greater.
            return l < r ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

VersionDescriptionsCollection::VersionDescriptionsCollection(const QDomElement &data, QObject *parent)
    : QObject(parent)
    , m_os(childInt(data, QStringLiteral("os")))
    , m_development(childText(data, QStringLiteral("is_dev")) == QLatin1String("1"))
    , m_critical(childText(data, QStringLiteral("is_critical")) == QLatin1String("1"))
{
    const QString tag = QStringLiteral("version");
    const QDomElement versions = data.firstChildElement(QStringLiteral("versions"));
    // Without a versions element the first child is null too, so the loop does not run and the
    // list stays empty.
    for (QDomElement version = versions.firstChildElement(tag); !version.isNull();
         version = version.nextSiblingElement(tag))
        m_versions.append(new VersionDescription(version, this));
}

QString VersionDescriptionsCollection::newestVersion() const
{
    QString newest;
    for (const VersionDescription *version : m_versions) {
        // Stays empty for an empty list.
        if (newest.isEmpty() || version->version() > newest)
            newest = version->version();
    }
    return newest;
}

QList<VersionDescription *> VersionDescriptionsCollection::versionsNewerThan(const QString &version) const
{
    QList<VersionDescription *> newer;
    for (VersionDescription *candidate : m_versions) {
        // Strictly greater, so the given version itself is left out, also when written with a
        // trailing ".0".
        if (compareVersions(candidate->version(), version) > 0)
            newer.append(candidate);
    }
    return newer;
}

} // namespace mirabold::core::api::updates
