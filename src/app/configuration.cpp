#include "configuration.h"

#include "buildsettings.h"
#include "logger.h"
#include "platform/contactsources.h"
#include "platform/platform.h"
#include "scrambler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>

namespace mirabold {

namespace {

const QString kAccountLogin = QStringLiteral("Account.login");
const QString kAccountPassword = QStringLiteral("Account.password");
const QString kAccountDomain = QStringLiteral("Account.domain");
const QString kIsConfigured = QStringLiteral("Preferences.isConfigured");
const QString kChunkSize = QStringLiteral("Preferences.chunkSize");
const QString kExitOnWindowClose = QStringLiteral("Developers.exitOnWindowClose");
const QString kLaunchAtStartup = QStringLiteral("Developers.launchApplicationAtStartup");
const QString kIsForDevelopers = QStringLiteral("Developers.isForDevelopers");
const QString kUseHttpAuth = QStringLiteral("Developers.isUsingHttpAuthentication");
const QString kHttpAuthUser = QStringLiteral("Developers.httpAuthenticationUser");
const QString kHttpAuthPassword = QStringLiteral("Developers.httpAuthenticationPassword");
const QString kCaCertificatesFile = QStringLiteral("Developers.caCertificatesFile");
const QString kTouchUrl = QStringLiteral("Developers.touchUrl");
const QString kWebsiteUrl = QStringLiteral("Developers.websiteUrl");
const QString kLogLevel = QStringLiteral("Log.Level");
const QString kLogRequests = QStringLiteral("Log.LogRequests");
const QString kProxyUse = QStringLiteral("Proxy.Use");
const QString kProxyUseAuth = QStringLiteral("Proxy.UseAuth");
const QString kProxyHost = QStringLiteral("Proxy.Host");
const QString kProxyHostPort = QStringLiteral("Proxy.HostPort");
const QString kProxyLogin = QStringLiteral("Proxy.Login");
const QString kProxyPass = QStringLiteral("Proxy.Pass");
const QString kLastAvailableVersion = QStringLiteral("Updates.lastAvailableVersion");
const QString kUserName = QStringLiteral("Info.userName");
const QString kPlanName = QStringLiteral("Info.planName");
const QString kStorageInfo = QStringLiteral("Info.storageInfo");
const QString kSendsInfo = QStringLiteral("Info.sendsInfo");
const QString kContactsFolder = QStringLiteral("Contacts.vCardFolder");
const QString kCardDavAddressBook = QStringLiteral("Contacts.cardDavAddressBook");

const QString kAppSettings = QStringLiteral("appSettings");
const QString kAdd = QStringLiteral("add");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kVersion = QStringLiteral("version");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");

// QDom keeps attributes in a hash, so its own output changes order from
// run to run. The file is written node by node instead, with "key" before
// "value" and other attributes by name, so that it reads the same every time.
void writeNode(QXmlStreamWriter &writer, const QDomNode &node)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement element = node.toElement();
        writer.writeStartElement(element.tagName());
        const QDomNamedNodeMap attributes = element.attributes();
        QVector<QDomAttr> ordered;
        for (int i = 0; i < attributes.count(); ++i)
            ordered.append(attributes.item(i).toAttr());
        auto rank = [](const QString &name) { return name == kKey ? 0 : name == kValue ? 1 : 2; };
        std::sort(ordered.begin(), ordered.end(), [&rank](const QDomAttr &a, const QDomAttr &b) {
            const int ra = rank(a.name());
            const int rb = rank(b.name());
            return ra != rb ? ra < rb : a.name() < b.name();
        });
        for (const QDomAttr &attribute : qAsConst(ordered))
            writer.writeAttribute(attribute.name(), attribute.value());
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(writer, child);
        writer.writeEndElement();
        break;
    }
    case QDomNode::TextNode:
        if (!node.nodeValue().trimmed().isEmpty())
            writer.writeCharacters(node.nodeValue());
        break;
    case QDomNode::CDATASectionNode:
        writer.writeCDATA(node.nodeValue());
        break;
    case QDomNode::CommentNode:
        writer.writeComment(node.nodeValue());
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        if (pi.target().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
            writer.writeProcessingInstruction(pi.target(), pi.data());
        break;
    }
    default:
        break;
    }
}

QByteArray serialize(const QDomDocument &document)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setCodec("UTF-8");
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
        writeNode(writer, node);
    writer.writeEndDocument();
    return bytes.trimmed() + '\n';
}

} // namespace

Configuration *Configuration::instance()
{
    static Configuration *configuration = new Configuration;
    return configuration;
}

QString Configuration::applicationVersion()
{
    return QLatin1String(buildsettings::applicationVersion);
}

void Configuration::init(const QString &dataDirectory)
{
    m_filePath = dataDirectory + QStringLiteral("mirabold.config");
    load();
}

void Configuration::load()
{
    QFile file(m_filePath);
    QDomDocument document;
    if (file.open(QIODevice::ReadOnly) && document.setContent(&file)) {
        const QDomElement root = document.documentElement();
        if (root.tagName() == QLatin1String("config") && root.hasAttribute(kVersion)) {
            m_document = document;
            return;
        }
    }
    createDefault();
}

void Configuration::reload()
{
    m_document.clear();
    load();
}

void Configuration::createDefault()
{
    m_document = QDomDocument();
    QDomElement root = m_document.createElement(QStringLiteral("config"));
    root.setAttribute(kVersion, applicationVersion());
    m_document.appendChild(root);
    root.appendChild(m_document.createElement(kAppSettings));
    root.appendChild(m_document.createElement(QStringLiteral("connection")));
    root.appendChild(m_document.createElement(QStringLiteral("profiles")));
}

bool Configuration::save()
{
    // Written to a temporary file and renamed over the old one, so that a
    // crash or a full disk never leaves the account half-written. The file
    // holds a scrambled password: only the user may read it.
    QSaveFile file(m_filePath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(serialize(m_document)) >= 0 && file.commit();
    }
    if (!ok)
        Logger::instance()->error(QStringLiteral("Error save config file!!!"));
    return ok;
}

QDomElement Configuration::entry(const QString &key) const
{
    const QDomElement settings = m_document.documentElement().firstChildElement(kAppSettings);
    for (QDomElement add = settings.firstChildElement(kAdd); !add.isNull(); add = add.nextSiblingElement(kAdd)) {
        if (add.attribute(kKey) == key)
            return add;
    }
    return {};
}

QString Configuration::value(const QString &key) const
{
    return entry(key).attribute(kValue);
}

void Configuration::setValue(const QString &key, const QString &value)
{
    if (m_document.isNull())
        createDefault();
    QDomElement element = entry(key);
    if (element.isNull()) {
        QDomElement root = m_document.documentElement();
        QDomElement settings = root.firstChildElement(kAppSettings);
        if (settings.isNull())
            settings = root.appendChild(m_document.createElement(kAppSettings)).toElement();
        element = m_document.createElement(kAdd);
        element.setAttribute(kKey, key);
        settings.appendChild(element);
    }
    element.setAttribute(kValue, value);
    save();
}

QString Configuration::version() const
{
    return m_document.documentElement().attribute(kVersion);
}

void Configuration::setVersion(const QString &version)
{
    QDomElement root = m_document.documentElement();
    if (!root.hasAttribute(kVersion))
        return;
    root.setAttribute(kVersion, version);
    save();
}

bool Configuration::boolValue(const QString &key) const
{
    return value(key) == kYes;
}

void Configuration::setBoolValue(const QString &key, bool on)
{
    setValue(key, on ? kYes : kNo);
}

QString Configuration::accountLogin() const
{
    return value(kAccountLogin);
}
QString Configuration::accountPassword() const
{
    return unscramblePassword(value(kAccountPassword));
}
QString Configuration::accountDomain() const
{
    return value(kAccountDomain);
}

bool Configuration::isConfigured() const
{
    return boolValue(kIsConfigured);
}
void Configuration::setConfigured(bool configured)
{
    setBoolValue(kIsConfigured, configured);
}

qint64 Configuration::chunkSize()
{
    bool ok = false;
    const qint64 size = value(kChunkSize).toLongLong(&ok, 10);
    // A chunk of zero or fewer bytes would never move an upload forward.
    if (!ok || size <= 0) {
        setValue(kChunkSize, QString::number(defaultChunkSize));
        return defaultChunkSize;
    }
    return size;
}

bool Configuration::exitOnWindowClose() const
{
    return boolValue(kExitOnWindowClose);
}
void Configuration::setExitOnWindowClose(bool on)
{
    setBoolValue(kExitOnWindowClose, on);
}
bool Configuration::launchApplicationAtStartup() const
{
    return boolValue(kLaunchAtStartup);
}

void Configuration::setLaunchAtStartup(bool on)
{
    setBoolValue(kLaunchAtStartup, on);
    platform::setAutostart(on,
                           QCoreApplication::applicationDirPath() + QLatin1Char('/') + platform::clientProgramName());
}

bool Configuration::isForDevelopers() const
{
    return boolValue(kIsForDevelopers);
}
bool Configuration::isUsingHttpAuthentication() const
{
    return boolValue(kUseHttpAuth);
}
QString Configuration::httpAuthenticationUser() const
{
    return value(kHttpAuthUser);
}
QString Configuration::httpAuthenticationPassword() const
{
    return value(kHttpAuthPassword);
}

int Configuration::logLevel() const
{
    const QString level = value(kLogLevel).toUpper();
    if (level == QLatin1String("TRACE"))
        return Trace;
    if (level == QLatin1String("DEBUG"))
        return Debug;
    if (level == QLatin1String("WARNING"))
        return Warning;
    if (level == QLatin1String("ERROR"))
        return Error;
    return Info;
}

bool Configuration::logRequests() const
{
    return value(kLogRequests).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool Configuration::proxyUse() const
{
    return boolValue(kProxyUse);
}
void Configuration::setProxyUse(bool on)
{
    setBoolValue(kProxyUse, on);
}
bool Configuration::proxyUseAuth() const
{
    return boolValue(kProxyUseAuth);
}
void Configuration::setProxyUseAuth(bool on)
{
    setBoolValue(kProxyUseAuth, on);
}
QString Configuration::proxyHost() const
{
    return value(kProxyHost);
}
void Configuration::setProxyHost(const QString &host)
{
    setValue(kProxyHost, host);
}
int Configuration::proxyHostPort() const
{
    return value(kProxyHostPort).toInt();
}
void Configuration::setProxyHostPort(int port)
{
    setValue(kProxyHostPort, QString::number(port));
}
QString Configuration::proxyLogin() const
{
    return value(kProxyLogin);
}
void Configuration::setProxyLogin(const QString &login)
{
    setValue(kProxyLogin, login);
}
QString Configuration::proxyPassword() const
{
    return unscramblePassword(value(kProxyPass));
}
void Configuration::setProxyPassword(const QString &password)
{
    setValue(kProxyPass, scramblePassword(password));
}

QString Configuration::lastAvailableVersion() const
{
    return value(kLastAvailableVersion);
}
void Configuration::setLastAvailableVersion(const QString &version)
{
    setValue(kLastAvailableVersion, version);
}

QString Configuration::infoUserName() const
{
    return value(kUserName);
}
void Configuration::setInfoUserName(const QString &text)
{
    setValue(kUserName, text);
}
QString Configuration::infoPlanName() const
{
    return value(kPlanName);
}
void Configuration::setInfoPlanName(const QString &text)
{
    setValue(kPlanName, text);
}
QString Configuration::infoStorageInfo() const
{
    return value(kStorageInfo);
}
void Configuration::setInfoStorageInfo(const QString &text)
{
    setValue(kStorageInfo, text);
}
QString Configuration::infoSendsInfo() const
{
    return value(kSendsInfo);
}
void Configuration::setInfoSendsInfo(const QString &text)
{
    setValue(kSendsInfo, text);
}

QString Configuration::caCertificatesFile() const
{
    return value(kCaCertificatesFile);
}

QString Configuration::touchUrl() const
{
    const QString url = value(kTouchUrl);
    return url.isEmpty() ? QLatin1String(buildsettings::touchUrl) : url;
}

QString Configuration::websiteUrl() const
{
    const QString url = value(kWebsiteUrl);
    return url.isEmpty() ? QLatin1String(buildsettings::websiteUrl) : url;
}

QString Configuration::contactsFolder() const
{
    const QString folder = value(kContactsFolder);
    if (folder.isEmpty())
        return platform::defaultContactsFolder();
    // Written by hand into the file, so "~/" is taken as the shell takes it.
    if (folder.startsWith(QLatin1String("~/")))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

QString Configuration::cardDavAddressBook() const
{
    return value(kCardDavAddressBook);
}

} // namespace mirabold
