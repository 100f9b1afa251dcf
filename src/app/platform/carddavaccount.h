#pragma once

#include "automationobject.h"
#include "vcardparser.h"

#include <QSslConfiguration>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace mirabold::platform {

// The web address book: the address-book collection of a CardDAV account
// (RFC 6352), over HTTPS or HTTP, through the application's proxy. It
// answers the methods of a web-mail contacts helper:
//
//   InitContacts(QString,QString)  login and password; lists the collection
//                                  (PROPFIND, Depth 1): 0 listed, 1 login or
//                                  password refused (401), 2 any other failure
//   GetLastError()                 the reason of the latest failure
//   GetContactsCount()             the entries known so far
//   GetFirstName(int), GetLastName(int), GetEmail(int)   positions from 0
//
// Cards are fetched as the positions are read, a batch at a time
// (addressbook-multiget), and each address of a card is an entry of its own.
// So the count is exact only once every card has been fetched: until then
// it counts each card not yet fetched as one entry, and readers read it
// again before every position. A fetch that fails keeps the cards that
// arrived whole; a position beyond them answers an invalid variant.
//
// Blocks the calling thread while it waits for the server, with a network
// access manager of its own in that thread; credentials go only to the
// collection's own scheme, host and port.
class CardDavAccount final : public AutomationObject
{
public:
    CardDavAccount(const QUrl &collection, const QString &caCertificatesFile);
    ~CardDavAccount() override;

    bool isNull() const override { return false; }
    std::unique_ptr<AutomationObject> querySubObject(const QString &name, const QVariantList &arguments = {}) override;
    QVariant dynamicCall(const QString &signature, const QVariantList &arguments = {}) override;

    // Answers of InitContacts.
    enum InitResult { Listed = 0, CredentialsRefused = 1, Failed = 2 };

    int batchSize() const { return m_batchSize; }
    void setBatchSize(int cards) { m_batchSize = qMax(1, cards); }

    // Longest wait for one answer of the server without any progress.
    static constexpr int transferTimeoutMs = 30000;

private:
    struct Answer
    {
        int status = 0;
        QString reason;
        QByteArray body;
        bool complete = false;
        QString error; // empty when the server answered in full
    };

    int initContacts(const QString &login, const QString &password);
    int count() const;
    const VCardParser::Entry *entry(int position);
    bool fetchNextBatch();
    Answer send(const QByteArray &verb, const QUrl &url, const QByteArray &body, const QByteArray &depth);
    bool mayAuthenticate(const QUrl &url) const;
    QString failureText(const Answer &answer) const;

    QUrl m_collection;
    QString m_caCertificatesFile;
    QSslConfiguration m_ssl;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QString m_login;
    QString m_password;
    QString m_lastError;
    QStringList m_hrefs; // cards of the collection, as the server names them
    int m_next = 0; // first card not fetched yet
    QVector<VCardParser::Entry> m_entries;
    bool m_listed = false;
    bool m_failed = false;
    int m_batchSize = 50;
};

} // namespace mirabold::platform
