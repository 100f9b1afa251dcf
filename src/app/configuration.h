#pragma once

#include <QDomDocument>
#include <QString>

namespace mirabold {

// The client's settings: one XML file of <add key=".." value=".."/> entries
// under <config><appSettings>, shared with the configurator. Every setter
// writes the whole file at once; entries the client does not know are kept.
// Main thread only.
class Configuration final
{
public:
    enum LogLevel { Trace = 0, Debug = 1, Warning = 2, Info = 3, Error = 4 };

    static Configuration *instance();

    void init(const QString &dataDirectory);
    void load();
    void reload();
    void createDefault();
    // Writes the whole document. A file that failed to load is set aside
    // first; when that fails nothing is written, so the old file is never
    // lost. A failed write leaves the old file as it was.
    bool save();

    QString filePath() const { return m_filePath; }
    // Why the last save failed; empty after a good one.
    QString lastSaveError() const { return m_lastSaveError; }

    // Why the file at the path could not be used by load() (not a regular
    // file, too large, nested too deep, not well-formed, not a configuration
    // document); empty when it loaded or when there is no file.
    QString loadProblem() const { return m_loadProblem; }
    // Keeps the file at the path as mirabold.config.bad (replacing an older
    // one) and logs one line naming it, so that a file that cannot be used
    // is not lost when the default document replaces it. True when there
    // was nothing to keep or it was kept.
    bool setAside(const QString &reason);
    QString setAsidePath() const { return m_filePath + QStringLiteral(".bad"); }

    // Bounds of what load() reads; the format has three levels of elements
    // (config, appSettings, add) and fits a few kilobytes.
    static constexpr qint64 maximumFileSize = 1024 * 1024;
    static constexpr int maximumDepth = 3;

    QString value(const QString &key) const;
    void setValue(const QString &key, const QString &value);

    QString version() const;
    void setVersion(const QString &version);

    // Account, written by the configurator.
    QString accountLogin() const;
    QString accountPassword() const;
    QString accountDomain() const;

    bool isConfigured() const;
    void setConfigured(bool configured);

    // Bytes per upload chunk; a missing, zero or non-numeric entry is
    // replaced by the default and written back.
    qint64 chunkSize();

    bool exitOnWindowClose() const;
    void setExitOnWindowClose(bool on);
    bool launchApplicationAtStartup() const;
    void setLaunchAtStartup(bool on);
    bool isForDevelopers() const;
    bool isUsingHttpAuthentication() const;
    QString httpAuthenticationUser() const;
    QString httpAuthenticationPassword() const;

    int logLevel() const;
    bool logRequests() const;

    bool proxyUse() const;
    void setProxyUse(bool on);
    bool proxyUseAuth() const;
    void setProxyUseAuth(bool on);
    QString proxyHost() const;
    void setProxyHost(const QString &host);
    int proxyHostPort() const;
    void setProxyHostPort(int port);
    QString proxyLogin() const;
    void setProxyLogin(const QString &login);
    QString proxyPassword() const;
    void setProxyPassword(const QString &password);

    QString lastAvailableVersion() const;
    void setLastAvailableVersion(const QString &version);

    QString infoUserName() const;
    void setInfoUserName(const QString &text);
    QString infoPlanName() const;
    void setInfoPlanName(const QString &text);
    QString infoStorageInfo() const;
    void setInfoStorageInfo(const QString &text);
    QString infoSendsInfo() const;
    void setInfoSendsInfo(const QString &text);

    // Developer overrides, so that tests and scripts can point the client at
    // a local stand-in of the service: extra trusted CA certificates (PEM),
    // the connection-test address and the web site's base address.
    QString caCertificatesFile() const;
    QString touchUrl() const;
    QString websiteUrl() const;

    // Sources of the contacts import: the folder of .vcf files (the setting,
    // else the platform's default) and the CardDAV address-book collection.
    QString contactsFolder() const;
    QString cardDavAddressBook() const;

    // Run-time flag of the last network outcome; never stored.
    bool isServiceReachable() const { return m_serviceReachable; }
    void setServiceReachable(bool reachable) { m_serviceReachable = reachable; }

    static QString applicationVersion();
    static constexpr qint64 defaultChunkSize = 4194304;

private:
    Configuration() = default;
    Q_DISABLE_COPY_MOVE(Configuration)

    QDomElement entry(const QString &key) const;
    bool boolValue(const QString &key) const;
    void setBoolValue(const QString &key, bool on);

    QString m_filePath = QStringLiteral("mirabold.config");
    QDomDocument m_document;
    QString m_loadProblem;
    QString m_lastSaveError;
    bool m_serviceReachable = false;
};

} // namespace mirabold
