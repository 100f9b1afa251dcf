#pragma once

#include "serverprocess.h"

#include <QByteArray>
#include <QDomDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>

#include <memory>

// One answer of mirabold-server, with the envelope taken apart.
struct ApiAnswer
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int httpStatus = 0;
    QByteArray body;
    QByteArray setCookie;
    QByteArray contentEncoding;
    QDomDocument document;
    bool isXml = false;
    qint64 elapsedMs = 0;

    int status() const; // -1 when there is none
    QList<int> errorCodes() const;
    QStringList errorMessages() const;
    QDomElement data() const;
    QString value(const QString &name) const; // text of a child of data
    QString message() const; // the root's message
};

using Fields = QList<QPair<QString, QString>>;

struct FileState
{
    int fileId = -1;
    qint64 uploadedBytes = 0;
    QString md5;
    QString calculatedMd5;
    QString isFinished;
    QString lastStoredChunk;
    QString nowStoring;
};

// Requests shaped like the client's (form bodies with encoded values and a
// trailing "&", the multipart chunk layout), with one cookie jar.
class ApiClient
{
public:
    explicit ApiClient(ServerProcess &server);

    ApiAnswer get(const QString &endpoint, const Fields &query = {});
    ApiAnswer post(const QString &endpoint, const Fields &fields = {});
    ApiAnswer postChunk(const QString &uploadId, int fileId, int chunkId, const QByteArray &data,
                        const QString &md5 = QString(), qint64 chunkSize = -1);
    ApiAnswer send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body);

    bool login(const QString &email = QStringLiteral("demo@mirabold.test"),
               const QString &password = QStringLiteral("demo-password"));
    QString initUpload(const QList<QByteArray> &files);
    QList<FileState> state(const QString &uploadId, ApiAnswer *answer = nullptr);

    // Sends the whole file in chunks of chunkSize, from its start.
    bool uploadAll(const QString &uploadId, int fileId, const QByteArray &content, int chunkSize);

    QUrl url(const QString &endpoint) const;

private:
    ServerProcess &m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

QString md5Hex(const QByteArray &data);
QByteArray randomBytes(int size, quint32 seed);
