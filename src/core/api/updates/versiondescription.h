#pragma once

#include <QObject>
#include <QString>

class QDomElement;

namespace mirabold::core::api::updates {

// One client version the service offers, with its release notes.
class VersionDescription final : public QObject
{
    Q_OBJECT

public:
    // Reads one version element; missing children give empty values.
    explicit VersionDescription(const QDomElement &version, QObject *parent = nullptr);

    QString version() const { return m_version; }
    int os() const { return m_os; }
    bool isCritical() const { return m_critical; }
    bool isDevelopment() const { return m_development; }
    QString description() const { return m_description; }
    QString releaseDate() const { return m_releaseDate; }

private:
    QString m_version;
    int m_os;
    bool m_critical;
    bool m_development;
    QString m_description;
    QString m_releaseDate;
};

} // namespace mirabold::core::api::updates
