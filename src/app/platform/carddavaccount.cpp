/*
 * Reads a CardDAV address book through the calls of AutomationObject. InitContacts must come
 * first: it lists the collection with PROPFIND and keeps the card addresses in m_hrefs. The name
 * and e-mail calls go through entry(), which fetches further cards by REPORT, a batch at a time,
 * once a position lies beyond m_entries. m_next counts the addresses dealt with, and m_failed ends
 * fetching until the next InitContacts. Requests block in send(), and the reason for a failure is
 * left in m_lastError for GetLastError().
 */
#include "carddavaccount.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace mirabold::platform {

namespace {

// Elements are matched by these namespace names, since a server is free to choose its own
// prefixes.
const QString kDav = QStringLiteral("DAV:");
const QString kCardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// One <response> of a 207 Multi-Status answer, as far as the reader needs it.
struct DavResponse
{
    QString href;
    bool ok = false; // a status or propstat of 200
    bool collection = false;
    QString contentType;
    QString addressData;
};

// Judges by the first digit of the second word, so any 2xx counts: "HTTP/1.1 404 Not Found" gives
// "404" and false, as does a line without a second word.
bool isOkStatus(const QString &statusLine)
{
    // "HTTP/1.1 200 OK"
    return statusLine.simplified().section(QLatin1Char(' '), 1, 1).startsWith(QLatin1Char('2'));
}

// Reads the responses of a multi-status body. A body that ends early (a cut
// connection) yields the responses that arrived whole, and *whole is false:
// a server that closes without announcing the length makes a cut body look
// like a complete answer.
QVector<DavResponse> parseMultiStatus(const QByteArray &body, bool *whole = nullptr)
{
    QVector<DavResponse> responses;
    QXmlStreamReader xml(body);
    DavResponse current;
    bool inResponse = false;
    bool inPropstat = false;
    bool propstatOk = false;
    // Kept apart from current because the status usually follows the properties: until the
    // propstat ends it is open whether they count.
    DavResponse propstat; // properties of the propstat being read
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            const auto ns = xml.namespaceUri();
            if (ns == kDav && name == QLatin1String("response")) {
                inResponse = true;
                current = DavResponse();
            } else if (!inResponse) {
                continue;
            } else if (ns == kDav && name == QLatin1String("href") && !inPropstat) {
                // Only an href outside a propstat is the address of the response; one inside is
                // the value of some property.
                current.href = xml.readElementText().trimmed();
            } else if (ns == kDav && name == QLatin1String("propstat")) {
                inPropstat = true;
                propstatOk = false;
                propstat = DavResponse();
            } else if (ns == kDav && name == QLatin1String("status")) {
                const bool ok = isOkStatus(xml.readElementText());
                // Inside a propstat the status covers that group of properties, outside it the
                // whole response.
                if (inPropstat)
                    propstatOk = ok;
                else
                    current.ok = ok;
            } else if (ns == kDav && name == QLatin1String("collection") && inPropstat) {
                propstat.collection = true;
            } else if (ns == kDav && name == QLatin1String("getcontenttype") && inPropstat) {
                propstat.contentType = xml.readElementText().trimmed();
            } else if (ns == kCardDav && name == QLatin1String("address-data") && inPropstat) {
                propstat.addressData = xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            const auto name = xml.name();
            if (xml.namespaceUri() != kDav)
                continue;
            if (name == QLatin1String("propstat") && inPropstat) {
                inPropstat = false;
                // Groups with another status, such as a 404 for properties the server lacks, are
                // dropped. Several good groups add up, and an empty value does not overwrite an
                // earlier one.
                if (propstatOk) {
                    current.ok = true;
                    current.collection = current.collection || propstat.collection;
                    if (!propstat.contentType.isEmpty())
                        current.contentType = propstat.contentType;
                    if (!propstat.addressData.isEmpty())
                        current.addressData = propstat.addressData;
                }
            } else if (name == QLatin1String("response") && inResponse) {
                inResponse = false;
                responses.append(current);
            }
        }
    }
    // The loop also ends on an XML error, and input that stops early is one; an empty body
    // therefore counts as broken off too.
    if (whole)
        *whole = !xml.hasError();
    return responses;
}

// A missing content type is let through, as it says nothing against the item. The prefix test
// accepts parameters, as in "text/vcard; charset=utf-8".
bool isCard(const DavResponse &response)
{
    if (!response.ok || response.collection || response.href.isEmpty())
        return false;
    const QString type = response.contentType.toLower();
    return type.isEmpty() || type.startsWith(QLatin1String("text/vcard"))
        || type.startsWith(QLatin1String("text/x-vcard"));
}

QByteArray multigetBody(const QStringList &hrefs)
{
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.writeStartDocument();
    // Declared before the root element is started, so that both prefixes are written on it.
    xml.writeNamespace(kDav, QStringLiteral("D"));
    xml.writeNamespace(kCardDav, QStringLiteral("C"));
    xml.writeStartElement(kCardDav, QStringLiteral("addressbook-multiget"));
    xml.writeStartElement(kDav, QStringLiteral("prop"));
    xml.writeEmptyElement(kDav, QStringLiteral("getetag"));
    xml.writeEmptyElement(kCardDav, QStringLiteral("address-data"));
    // Closes prop: the addresses that follow are its siblings, not properties.
    xml.writeEndElement();
    for (const QString &href : hrefs)
        xml.writeTextElement(kDav, QStringLiteral("href"), href);
    xml.writeEndElement();
    xml.writeEndDocument();
    return body;
}

// Asks for the type information that isCard() judges by and leaves the card contents to the later
// REPORT.
const QByteArray kPropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<D:propfind xmlns:D=\"DAV:\"><D:prop>"
                                 "<D:resourcetype/><D:getcontenttype/><D:getetag/>"
                                 "</D:prop></D:propfind>";

} // namespace

CardDavAccount::CardDavAccount(const QUrl &collection, const QString &caCertificatesFile)
    : m_collection(collection)
    , m_caCertificatesFile(caCertificatesFile)
{ }

CardDavAccount::~CardDavAccount() = default;

std::unique_ptr<AutomationObject> CardDavAccount::querySubObject(const QString &name, const QVariantList &arguments)
{
    Q_UNUSED(name)
    Q_UNUSED(arguments)
    return nullptr;
}

// Signatures are compared as exact text. An unknown one gives an invalid variant, and so does a
// position without an entry. The name and e-mail calls may block, because entry() can go to the
// network.
QVariant CardDavAccount::dynamicCall(const QString &signature, const QVariantList &arguments)
{
    if (signature == QLatin1String("InitContacts(QString,QString)"))
        return initContacts(arguments.value(0).toString(), arguments.value(1).toString());
    if (signature == QLatin1String("GetLastError()"))
        return m_lastError;
    if (signature == QLatin1String("GetContactsCount()"))
        return count();
    const bool isName
        = signature == QLatin1String("GetFirstName(int)") || signature == QLatin1String("GetLastName(int)");
    if (isName || signature == QLatin1String("GetEmail(int)")) {
        const VCardParser::Entry *found = entry(arguments.value(0).toInt());
        if (!found)
            return {};
        if (signature == QLatin1String("GetFirstName(int)"))
            return found->firstName;
        if (signature == QLatin1String("GetLastName(int)"))
            return found->lastName;
        return found->email;
    }
    return {};
}

int CardDavAccount::initContacts(const QString &login, const QString &password)
{
    // Everything from an earlier run is dropped first, so after a failed attempt count() is 0 and
    // entry() refuses any position.
    m_login = login;
    m_password = password;
    m_hrefs.clear();
    m_entries.clear();
    m_next = 0;
    m_listed = false;
    m_failed = false;
    m_lastError.clear();

    if (!m_collection.isValid() || m_collection.host().isEmpty()
        || (m_collection.scheme() != QLatin1String("https") && m_collection.scheme() != QLatin1String("http"))) {
        m_lastError = QStringLiteral("No CardDAV address book address is set");
        return Failed;
    }

    // Depth 1 asks for the collection and its direct members.
    const Answer answer = send("PROPFIND", m_collection, kPropfindBody, "1");
    // Tested before completeness, because Qt reports a 401 as an error as well and the refused
    // login would be lost in the general failure.
    if (answer.status == 401) {
        m_lastError = QStringLiteral("Incorrect login or password");
        return CredentialsRefused;
    }
    if (!answer.complete || answer.status != 207) {
        m_lastError = failureText(answer);
        return Failed;
    }
    bool whole = false;
    const QVector<DavResponse> responses = parseMultiStatus(answer.body, &whole);
    if (!whole) {
        m_lastError = QStringLiteral("The CardDAV server's listing broke off");
        return Failed;
    }
    // The listing normally includes the collection itself. isCard() drops it by its type;
    // comparing paths also catches it when the server leaves the type out.
    const QString ownPath = m_collection.path(QUrl::FullyEncoded);
    for (const DavResponse &response : responses) {
        if (isCard(response) && response.href != ownPath)
            m_hrefs.append(response.href);
    }
    m_listed = true;
    return Listed;
}

int CardDavAccount::count() const
{
    // An address not fetched yet counts as one entry, so the total can shift while reading: if 2
    // of 10 addresses gave 3 entries, the result is 3 + 8 = 11.
    return m_entries.size() + (m_hrefs.size() - m_next);
}

// The result points into m_entries, so use it before the next call that may fetch or start over.
const VCardParser::Entry *CardDavAccount::entry(int position)
{
    if (position < 0 || !m_listed)
        return nullptr;
    // One batch may bring fewer entries than needed, so fetching goes on until the position is
    // covered, the addresses run out or a request fails.
    while (position >= m_entries.size() && m_next < m_hrefs.size() && !m_failed) {
        if (!fetchNextBatch())
            break;
    }
    // Checked again even after a failure, since a batch that broke off may still have brought the
    // wanted entry.
    return position < m_entries.size() ? &m_entries.at(position) : nullptr;
}

bool CardDavAccount::fetchNextBatch()
{
    const QStringList batch = m_hrefs.mid(m_next, m_batchSize);
    Answer answer = send("REPORT", m_collection, multigetBody(batch), QByteArray());
    // Status 0 means that no HTTP status is known. Whatever arrived is still read, but the call
    // ends as a failure, because success needs 207.
    if (answer.status == 207 || answer.status == 0) {
        bool whole = false;
        const QVector<DavResponse> responses = parseMultiStatus(answer.body, &whole);
        // The transfer can look finished although the XML is cut. Marking it incomplete keeps the
        // missing cards from being taken for deleted ones.
        if (!whole && answer.complete) {
            answer.complete = false;
            answer.error = QStringLiteral("The CardDAV server's answer broke off");
        }
        // Cards in the order asked for, whatever order the server answers in.
        QHash<QString, QString> cards;
        for (const DavResponse &response : responses) {
            if (response.ok && !response.addressData.isEmpty())
                cards.insert(response.href, response.addressData);
        }
        // Counts the addresses settled. For A, B and C, a complete answer without B gives 3, as B
        // is skipped; a cut answer without B gives 1, as reading stops there even if C arrived.
        int received = 0;
        for (const QString &href : batch) {
            const auto found = cards.constFind(href);
            if (found == cards.constEnd()) {
                if (!answer.complete)
                    break; // the rest of the batch did not arrive
                ++received; // gone from the server meanwhile: nothing to read
                continue;
            }
            m_entries += VCardParser::entries(VCardParser::parse(found.value().toUtf8()));
            ++received;
        }
        // Moves on after a cut answer too; otherwise count() would include the cards just read a
        // second time.
        m_next += received;
        if (answer.complete && answer.status == 207)
            return true;
    }
    m_lastError = failureText(answer);
    m_failed = true;
    return false;
}

// Keeps the login from going to another server after a redirect. A port that is not written out is
// -1 here, so an absent port and an explicit 443 count as different.
bool CardDavAccount::mayAuthenticate(const QUrl &url) const
{
    return url.scheme() == m_collection.scheme() && url.host() == m_collection.host()
        && url.port(-1) == m_collection.port(-1);
}

CardDavAccount::Answer CardDavAccount::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                                            const QByteArray &depth)
{
    if (!m_network) {
        // Made here, in the thread that reads, which the manager must live in.
        m_network = std::make_unique<QNetworkAccessManager>();
        // Set directly: the application-wide lookup never proxies loopback
        // addresses, and the client's own requests are proxied there too.
        m_network->setProxy(QNetworkProxy::applicationProxy());
        m_ssl = QSslConfiguration::defaultConfiguration();
        // setCaCertificates() replaces the whole list, so the system's certificates are put in
        // first. The change stays in m_ssl and does not touch the application-wide default.
        QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
        if (!m_caCertificatesFile.isEmpty())
            certificates += QSslCertificate::fromPath(m_caCertificatesFile, QSsl::Pem,
                                                      QSslCertificate::PatternSyntax::FixedString);
        m_ssl.setCaCertificates(certificates);
    }

    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Limits the time without any transferred bytes, not the whole duration, so a slow answer that
    // keeps moving is not aborted.
    request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    if (!depth.isEmpty())
        request.setRawHeader("Depth", depth);
    // Plain answers: Qt 5.15 keeps the inflate state of every compressed
    // answer it unpacks (LeakSanitizer shows it), and a plain answer that
    // breaks off still yields the cards before the cut.
    request.setRawHeader("Accept-Encoding", "identity");

    std::unique_ptr<QNetworkReply> reply(m_network->sendCustomRequest(request, verb, body));
    Answer answer;
    bool offered = false;
    // Owns both connections below. It is destroyed before the reply and the locals that the
    // lambdas refer to, which matters because m_network outlives this call.
    QObject context;
    QObject::connect(m_network.get(), &QNetworkAccessManager::authenticationRequired, &context,
                     [&](QNetworkReply *asking, QAuthenticator *authenticator) {
                         // Once per request: asked again, the server refused them.
                         if (asking != reply.get() || offered || !mayAuthenticate(asking->url()))
                             return;
                         offered = true;
                         authenticator->setUser(m_login);
                         authenticator->setPassword(m_password);
                     });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &context, [&] { answer.body += reply->readAll(); });
    // A reply that has already finished would not emit the signal again, and the loop would wait
    // forever.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Network events and timers keep running here, while clicks and keys stay queued until the
        // loop ends.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Takes whatever was left unread when the reply finished.
    answer.body += reply->readAll();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.complete = reply->error() == QNetworkReply::NoError;
    // A status alone does not make an answer whole: a cut after the headers
    // must not pass for a short list.
    if (!answer.complete)
        answer.error = reply->errorString();
    return answer;
}

QString CardDavAccount::failureText(const Answer &answer) const
{
    // A 207 is the expected status and would explain nothing, so a listing that broke off falls
    // through to the transfer's error text.
    if (answer.status > 0 && answer.status != 207)
        return QStringLiteral("The CardDAV server answered %1 %2").arg(answer.status).arg(answer.reason);
    if (!answer.error.isEmpty())
        return answer.error;
    return QStringLiteral("The CardDAV server's answer could not be read");
}

} // namespace mirabold::platform
