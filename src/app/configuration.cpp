/*
 * Holds the client's settings as a DOM tree in memory and keeps an XML file in step with it.
 * load() puts the raw bytes through size and shape checks before the DOM parser sees them, and
 * falls back to a default tree when the file is absent or a check fails. Getters read text through
 * value() and entry(); a changed setting goes through setValue() into the tree and on to save(),
 * which writes the whole tree. A remembered load problem links both ends: while it is set, save()
 * has to move the unusable file away before it writes. init() sets the path and loads, so it comes
 * before other use.
 */
#include "configuration.h"

#include "buildsettings.h"
#include "logger.h"
#include "platform/contactsources.h"
#include "platform/platform.h"
#include "scrambler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>

namespace mirabold {

namespace {

// These texts are the file format: entry() compares them exactly, case included. Changing one
// makes the value stored under the old text invisible, and the getter then acts as if it had never
// been set.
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

// Element and attribute names of the file. kKey and kValue serve both the lookup in entry() and
// the attribute order in writeNode().
const QString kAppSettings = QStringLiteral("appSettings");
const QString kAdd = QStringLiteral("add");
const QString kKey = QStringLiteral("key");
const QString kValue = QStringLiteral("value");
const QString kVersion = QStringLiteral("version");
// boolValue() takes exactly this text as true, so setBoolValue() has to write the same one.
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
        // The attributes are copied into a list because the map gives no stable order to write
        // them in.
        QVector<QDomAttr> ordered;
        for (int i = 0; i < attributes.count(); ++i)
            ordered.append(attributes.item(i).toAttr());
        // Ranks decide first and names break ties, so attributes stored as value, note, key come
        // out as key (0), value (1), note (2).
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
        // Text of nothing but white space is layout. The writer makes its own indentation, so
        // writing the old one as well would pile up blank space.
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
        // QDom presents the XML declaration as a processing instruction with the target "xml". It
        // is left out because the bytes are written as UTF-8, which a reader assumes without a
        // declaration; an old one naming another encoding would be wrong for them.
        if (pi.target().compare(QLatin1String("xml"), Qt::CaseInsensitive) != 0)
            writer.writeProcessingInstruction(pi.target(), pi.data());
        break;
    }
    // Other node types are dropped on writing. A document type never gets this far from a file, as
    // shapeProblem() refuses it.
    default:
        break;
    }
}

// Goes over the document's top-level nodes and not just the root element, so that comments before
// or after the root survive a save.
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
    // Line breaks that the formatting puts at either end are cut, so the file ends in exactly one
    // newline.
    return bytes.trimmed() + '\n';
}

// Walks the text once without building anything, so that a file the DOM
// parser would choke on (thousands of nested elements overflow its stack,
// entity declarations multiply the text) is refused before it is parsed.
QString shapeProblem(const QByteArray &content)
{
    // An empty result means the shape is fine; otherwise the text is the reason that load() keeps
    // as the problem.
    QXmlStreamReader reader(content);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Config is level 1, appSettings 2 and add 3, so an element inside an add entry is
            // level 4 and is refused. An empty element such as <add/> also yields an end token,
            // which keeps the count balanced.
            if (++depth > Configuration::maximumDepth)
                return QStringLiteral("elements nested deeper than %1 levels").arg(Configuration::maximumDepth);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        // Entities are declared inside the document type, which comes before the root element, so
        // stopping here means none is ever expanded.
        case QXmlStreamReader::DTD:
            return QStringLiteral("a document type declaration");
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so the end of the loop alone does not mean success. An
    // empty file ends up here too, as a document cut short.
    if (reader.hasError())
        return QStringLiteral("not well-formed XML (line %1, column %2: %3)")
            .arg(reader.lineNumber())
            .arg(reader.columnNumber())
            .arg(reader.errorString());
    return {};
}

} // namespace

Configuration *Configuration::instance()
{
    // Created on first use and never deleted, so the pointer stays valid even while other static
    // objects are destroyed at exit.
    static Configuration *configuration = new Configuration;
    return configuration;
}

QString Configuration::applicationVersion()
{
    return QLatin1String(buildsettings::applicationVersion);
}

void Configuration::init(const QString &dataDirectory)
{
    // The name is appended directly, so dataDirectory has to end with its own separator.
    m_filePath = dataDirectory + QStringLiteral("mirabold.config");
    load();
}

void Configuration::load()
{
    // Each load judges the file afresh; a problem left from an earlier one would make save() move
    // away a good file.
    m_loadProblem.clear();
    QFile file;
    bool missing = false;
    QString problem;
    QDomDocument document;
    // Opened without blocking and only when it is a regular file of
    // sensible size: a pipe, a device or a huge file is never read.
    if (platform::openRegularFileForReading(&file, m_filePath, maximumFileSize, &missing, &problem)) {
        // One byte more than the limit is asked for, so that a file that grew after it was opened
        // is noticed: with a limit of 1048576 bytes, 1048577 bytes read means too large, not
        // silently cut off.
        const QByteArray content = file.read(maximumFileSize + 1);
        if (file.error() != QFileDevice::NoError)
            problem = file.errorString();
        else if (content.size() > maximumFileSize)
            problem = QStringLiteral("more than %1 bytes").arg(maximumFileSize);
        else
            problem = shapeProblem(content);
        // Each check runs only when the ones before it found nothing, so the first problem is the
        // one kept and the DOM parser gets only text that passed shapeProblem().
        if (problem.isEmpty()) {
            QString parseError;
            if (!document.setContent(content, &parseError))
                problem = QStringLiteral("not well-formed XML: ") + parseError;
        }
        if (problem.isEmpty()) {
            // Insisting on the version here is what lets setVersion() rely on it. A missing
            // appSettings is accepted, since setValue() adds it when needed.
            const QDomElement root = document.documentElement();
            if (root.tagName() != QLatin1String("config"))
                problem = QStringLiteral("the root element is not config");
            else if (!root.hasAttribute(kVersion))
                problem = QStringLiteral("the root element has no version");
        }
        if (problem.isEmpty()) {
            m_document = document;
            return;
        }
    }
    // A file that does not exist is a normal first start: no problem is recorded, and save() can
    // create it without setting anything aside.
    if (!missing)
        m_loadProblem = problem;
    // The defaults exist only in memory at this point. The file on disk stays untouched until
    // something calls save().
    createDefault();
}

void Configuration::reload()
{
    // Values that were set but could not be saved live only in this tree, so they are lost here.
    m_document.clear();
    load();
}

void Configuration::createDefault()
{
    // Builds the smallest document that load() itself would accept: a config root with a version.
    // Nothing is written.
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
    // Success is judged at the end by this text being empty, so each way of failing has to leave a
    // reason in it.
    m_lastSaveError.clear();
    // The unusable file is moved only now, when something is about to take its place; load()
    // leaves it where it is. Once setAside() succeeds the problem is cleared, so later saves go
    // straight to writing.
    if (!m_loadProblem.isEmpty() && !setAside(m_loadProblem)) {
        m_lastSaveError = QStringLiteral("the file that could not be used could not be kept aside either");
    } else if (platform::isReplaceableFile(m_filePath, &m_lastSaveError)) {
        // A link to a device or a pipe is not written through (as root that
        // would replace the device node); a link to a regular file is.
        //
        // Written to a temporary file and renamed over the old one only when
        // every byte reached it: a full disk leaves the old file as it was.
        // The file holds a scrambled password: only the user may read it.
        const QByteArray bytes = serialize(m_document);
        QSaveFile file(m_filePath);
        if (!file.open(QIODevice::WriteOnly)) {
            m_lastSaveError = file.errorString();
        } else {
            // Set on the temporary file before the first byte goes in, so the content is not
            // readable by others even for a moment; the rename carries the permissions over.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // QSaveFile itself does not notice a failure of the last, buffered
            // part of the data, which only goes out when the file is closed.
            if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
                // The text is fetched first because cancelWriting() puts an error of its own on
                // the file. After it the temporary file is discarded instead of renamed.
                m_lastSaveError = file.errorString();
                file.cancelWriting();
            } else if (!file.commit()) {
                m_lastSaveError = file.errorString();
            }
        }
    }
    if (m_lastSaveError.isEmpty())
        return true;
    Logger::instance()->error(QStringLiteral("Error save config file!!!"));
    Logger::instance()->error(QStringLiteral("%1 not written: %2").arg(m_filePath, m_lastSaveError));
    return false;
}

bool Configuration::setAside(const QString &reason)
{
    const QFileInfo info(m_filePath);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // as well: such a link is still an entry to be kept.
    if (!info.exists() && !info.isSymLink()) {
        m_loadProblem.clear();
        return true;
    }
    const QString aside = setAsidePath();
    // The entry itself is moved (a link stays a link, a pipe is never
    // opened); on the same folder this cannot fail for want of space.
    if (std::rename(QFile::encodeName(m_filePath).constData(), QFile::encodeName(aside).constData()) != 0) {
        Logger::instance()->error(QStringLiteral("The configuration file %1 cannot be used (%2) and cannot be kept as "
                                                 "%3; it is left in place")
                                      .arg(m_filePath, reason, aside));
        // Until it is kept, nothing is written over it.
        m_loadProblem = reason;
        // With the problem still recorded, the next save() tries the move again before it writes.
        return false;
    }
    m_loadProblem.clear();
    Logger::instance()->error(
        QStringLiteral("The configuration file %1 cannot be used (%2); it is kept as %3 and the default settings "
                       "take its place")
            .arg(m_filePath, reason, aside));
    return true;
}

// Searches the entries in file order, so the first of several with the same key wins for reading
// and for writing. The result is a handle to the node in the tree, not a copy, and is null when
// the key is absent.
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
    // A null element gives an empty string, so callers cannot tell a missing entry from an empty
    // one.
    return entry(key).attribute(kValue);
}

void Configuration::setValue(const QString &key, const QString &value)
{
    // No document exists before the first load, and elements cannot be created under a missing
    // root.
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
    // Changes the tree itself, since the element is a handle into it. The new value therefore
    // holds in memory even when the save below fails; lastSaveError() tells the caller about that.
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
    // Loaded and default documents both carry a version, so this stops only a call made before
    // there is a document.
    if (!root.hasAttribute(kVersion))
        return;
    root.setAttribute(kVersion, version);
    save();
}

bool Configuration::boolValue(const QString &key) const
{
    // Only the exact text counts: "Yes", "true", "1" and a missing entry are all false.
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

// Not const, because an unusable entry is repaired on reading, which saves the file. "0", "-5" and
// "4M" all become 4194304; the default is returned even when that save fails.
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
    // The path joins the folder of the running program with the client's name, so the client is
    // registered whichever program makes the call. This happens whether or not the setting could
    // be saved.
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
    // Case does not matter: "debug" gives Debug. "INFO", a missing entry and an unknown word all
    // end as Info.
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
    // Unlike the other switches this one is stored as "true" in any case, so "yes" leaves it off.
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
    // A missing or non-numeric entry gives 0.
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
    // Scrambled here because proxyPassword() unscrambles what it reads; the two have to change
    // together, and a password put in through setValue() directly would come back wrong.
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
    // An empty entry counts as unset, so clearing the override brings the built-in address back.
    // The override applies whatever isForDevelopers() says.
    return url.isEmpty() ? QLatin1String(buildsettings::touchUrl) : url;
}

QString Configuration::websiteUrl() const
{
    const QString url = value(kWebsiteUrl);
    return url.isEmpty() ? QLatin1String(buildsettings::websiteUrl) : url;
}

// With a home of /home/u, "~/cards" becomes /home/u/cards, as mid(1) drops the tilde but keeps the
// slash. A lone "~" or "~name/cards" is returned unchanged.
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
