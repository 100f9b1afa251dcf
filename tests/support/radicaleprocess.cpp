/*
 * Runs a Radicale server on loopback with one htpasswd user, over HTTP or HTTPS, and fills it with
 * address books and cards. start() stores the user, the password and the TLS settings, writes the
 * files that the server reads, and tries random ports until the log reports readiness. The
 * requests made afterwards are built from that stored state, so they need a successful start()
 * first. They block the caller in a local event loop until the answer is there.
 */
#include "radicaleprocess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QStandardPaths>

namespace {

constexpr int attempts = 20;
constexpr int readyTimeoutMs = 10000;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Comparing the length also catches a short write. The file is closed on return, so a program
// started next finds the content complete.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// The MD5-APR1 hash of htpasswd -m, from openssl.
QByteArray apr1Hash(const QString &password, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  { QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-stdin") });
    // openssl reads the password as one line from standard input, which keeps it out of the
    // process list. The newline that ends its output is trimmed off, as the hash becomes part of a
    // line in the users file.
    openssl.write(password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0) {
        setError(error, QStringLiteral("openssl passwd failed"));
        return {};
    }
    return openssl.readAllStandardOutput().trimmed();
}

} // namespace

// Needs the complete QProcess type, which the header lacks, and ends the server while its
// directory still exists.
RadicaleProcess::~RadicaleProcess()
{
    stop();
}

QString RadicaleProcess::programPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("radicale"), { QStringLiteral("/usr/bin") });
}

// Meaningful only while the server is started: after stop() the port is 0.
QUrl RadicaleProcess::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                    .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port));
}

QString RadicaleProcess::logText() const
{
    QFile file(m_dir.filePath(QStringLiteral("radicale.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool RadicaleProcess::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool RadicaleProcess::start(const QString &user, const QString &password, QString *error, const Tls &tls)
{
    const QString program = programPath();
    if (program.isEmpty()) {
        setError(error, QStringLiteral("radicale is not installed"));
        return false;
    }
    if (!m_dir.isValid()) {
        setError(error, QStringLiteral("no temporary directory"));
        return false;
    }
    stop();
    m_user = user;
    m_password = password;
    // A certificate file alone decides for HTTPS; the key file is then written into the
    // configuration beside it.
    m_https = !tls.certificateFile.isEmpty();
    m_ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list rather than adding to it, so send() accepts only certificates
    // that lead to this CA. Without a CA file the defaults stay.
    if (!tls.caFile.isEmpty())
        m_ssl.setCaCertificates(QSslCertificate::fromPath(tls.caFile));

    const QByteArray hash = apr1Hash(password, error);
    const QString users = m_dir.filePath(QStringLiteral("users"));
    // One htpasswd line, the user and the hash parted by a colon. It does not depend on the port,
    // so it is written once, before the attempts.
    if (hash.isEmpty() || !writeFile(users, user.toUtf8() + ':' + hash + '\n')) {
        setError(error, QStringLiteral("cannot write %1").arg(users));
        return false;
    }
    const QString logFile = m_dir.filePath(QStringLiteral("radicale.log"));
    const QString configFile = m_dir.filePath(QStringLiteral("config"));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int port = QRandomGenerator::global()->bounded(20000, 60000);
        QString config = QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n").arg(port);
        if (m_https)
            config += QStringLiteral("ssl = True\ncertificate = %1\nkey = %2\n").arg(tls.certificateFile, tls.keyFile);
        // owner_only gives a user the collections below a path that starts with the user's name,
        // which is where createAddressBook() puts them. The storage folder is the same for every
        // attempt and every start() of this object, so address books outlast a restart.
        config += QStringLiteral("[auth]\ntype = htpasswd\nhtpasswd_filename = %1\nhtpasswd_encryption = md5\n"
                                 "delay = 0\n[rights]\ntype = owner_only\n[storage]\nfilesystem_folder = %2\n"
                                 "[web]\ntype = none\n[logging]\nlevel = info\n")
                      .arg(users, m_dir.filePath(QStringLiteral("storage")));
        if (!writeFile(configFile, config.toUtf8())) {
            setError(error, QStringLiteral("cannot write %1").arg(configFile));
            return false;
        }
        // Removed before the process starts, so that a ready line from an earlier run is not taken
        // for this one's.
        QFile::remove(logFile);
        m_process = std::make_unique<QProcess>();
        m_process->setStandardOutputFile(logFile);
        // Both channels go to one file; appending keeps the error output from cutting off what is
        // already there.
        m_process->setStandardErrorFile(logFile, QIODevice::Append);
        m_process->start(program, { QStringLiteral("--config"), configFile });
        // A failed launch is final, since another port would not help. Only an early exit or the
        // timeout below leads to the next attempt.
        if (!m_process->waitForStarted()) {
            setError(error, QStringLiteral("cannot start radicale: %1").arg(m_process->errorString()));
            m_process.reset();
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < readyTimeoutMs) {
            if (logText().contains(QStringLiteral("Radicale server ready"))) {
                // Set only once the server is ready, so a failed start() leaves the port at 0.
                m_port = port;
                return true;
            }
            // Ends at once when the port was taken.
            if (m_process->waitForFinished(20))
                break;
        }
        stop();
    }
    setError(error, QStringLiteral("radicale found no free port in %1 attempts: %2").arg(attempts).arg(logText()));
    return false;
}

void RadicaleProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // After 5 seconds without an exit the server is killed, and the second wait collects it
        // before the QProcess is destroyed.
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
}

int RadicaleProcess::send(const QByteArray &verb, const QUrl &url, const QByteArray &body,
                          const QByteArray &contentType, QString *error)
{
    QNetworkAccessManager network;
    // The servers are on loopback, and a proxy that a test has set for the whole application must
    // not get in between.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // Sends the credentials with the first request instead of waiting for a 401. User "a" with
    // password "b" gives "Basic YTpi".
    request.setRawHeader("Authorization", "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64());
    // Declared after the manager and so destroyed before it; the manager, as the reply's parent,
    // then has nothing left to delete.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply had finished already, its signal would not come again and the loop would never
    // end.
    if (!reply->isFinished())
        loop.exec();
    // Without an HTTP answer, as when the connection is refused, the attribute is empty and
    // becomes 0. That falls outside 200 to 299, so the error text is set.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        setError(error,
                 QStringLiteral("%1 %2: %3 %4")
                     .arg(QString::fromLatin1(verb), url.toString(), QString::number(status), reply->errorString()));
    return status;
}

QUrl RadicaleProcess::createAddressBook(const QString &name, QString *error)
{
    // User "demo" and name "friends" give the path /demo/friends/. The slash at the end matters to
    // putCard(): "x.vcf" resolves to /demo/friends/x.vcf, but without the slash it would take the
    // place of "friends".
    const QUrl url = baseUrl().resolved(QUrl(QStringLiteral("/%1/%2/").arg(m_user, name)));
    // An extended MKCOL: the resource type marks the new collection as a CardDAV address book,
    // where a bare MKCOL would ask for a plain collection.
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                            "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                            "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                            "<D:displayname>"
        + name.toUtf8()
        + "</D:displayname>"
          "</D:prop></D:set></D:mkcol>";
    const int status = send("MKCOL", url, body, "application/xml; charset=utf-8", error);
    // Only 201 means that the collection was created; any other status gives an empty URL, which
    // callers can test for.
    return status == 201 ? url : QUrl();
}

bool RadicaleProcess::putCard(const QUrl &addressBook, const QString &fileName, const QByteArray &card, QString *error)
{
    const int status = send("PUT", addressBook.resolved(QUrl(fileName)), card, "text/vcard; charset=utf-8", error);
    // 201 stands for a new card and 204 for one that was replaced, so putting the same file name
    // twice succeeds both times.
    return status == 201 || status == 204;
}
