#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QDomElement;

namespace mirabold::core::api::updates {

class VersionDescription;

// The client versions newer than the one asked about, as the versions
// check answers them. Its own critical flag, not those of the single
// versions, says whether the update is critical.
class VersionDescriptionsCollection final : public QObject
{
    Q_OBJECT

public:
    // Reads the answer's data element. The versions are children of the
    // collection and go with it.
    explicit VersionDescriptionsCollection(const QDomElement &data, QObject *parent = nullptr);

    QList<VersionDescription *> versions() const { return m_versions; }
    int os() const { return m_os; }
    bool isDevelopment() const { return m_development; }
    bool isCritical() const { return m_critical; }

    // The greatest version text in plain character order ("4.9" beats
    // "4.13"); it only tells whether this version was announced before.
    QString newestVersion() const;

    // The versions newer than the given version text, in list order. Here
    // versions compare part by part as numbers (4.13 is newer than 4.9),
    // as the service orders them.
    QList<VersionDescription *> versionsNewerThan(const QString &version) const;

private:
    QList<VersionDescription *> m_versions;
    int m_os;
    bool m_development;
    bool m_critical;
};

} // namespace mirabold::core::api::updates
