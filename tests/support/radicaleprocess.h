#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class QProcess;

// Runs Debian's radicale, a real CardDAV server, on loopback for one test: a
// throw-away storage folder, one htpasswd user (MD5-APR1 hash), no delay
// after a wrong password, over HTTP or, given a certificate and key, HTTPS.
// radicale cannot pick its own port or report one, so start() tries ports
// at random until one is free (radicale exits when its port is taken and
// says in its log when it listens); no port is ever probed and released
// first. Address books are filled through radicale's own protocol
// (extended MKCOL, PUT), synchronously.
class RadicaleProcess
{
public:
    struct Tls
    {
        QString certificateFile;
        QString keyFile;
        QString caFile; // trusted by the calls that fill the address books
    };

    RadicaleProcess() = default;
    ~RadicaleProcess();
    RadicaleProcess(const RadicaleProcess &) = delete;
    RadicaleProcess &operator=(const RadicaleProcess &) = delete;

    static QString programPath(); // empty when radicale is not installed

    bool start(const QString &user, const QString &password, QString *error = nullptr, const Tls &tls = {});
    void stop();
    bool isRunning() const;

    int port() const { return m_port; }
    QUrl baseUrl() const; // "http(s)://127.0.0.1:<port>/"
    QString logText() const;

    // Creates the address book /<user>/<name>/ and answers its address, or an
    // empty address.
    QUrl createAddressBook(const QString &name, QString *error = nullptr);
    // Stores a card under the name in the address book.
    bool putCard(const QUrl &addressBook, const QString &fileName, const QByteArray &card, QString *error = nullptr);

private:
    int send(const QByteArray &verb, const QUrl &url, const QByteArray &body, const QByteArray &contentType,
             QString *error);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    bool m_https = false;
    QString m_user;
    QString m_password;
    QSslConfiguration m_ssl;
};
