/*
 * Sends blocking HTTP requests to the server of a ServerProcess and turns each reply into an
 * ApiAnswer, whose accessors read the XML body. The calls for login, upload, chunks and state
 * build their parameters and all end in send(), which does the network work. One network manager
 * serves all requests of a client, so cookies set at login go along with later calls. For upload,
 * initUpload() supplies the id that postChunk(), uploadAll() and state() take.
 */
#include "apiclient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// Separates the parts of postChunk()'s body, so a chunk must not contain it on a new line after
// two dashes.
const QByteArray boundary = "ocs971uzhlxmued";

// Encodes everything except letters, digits and - . _ ~ so that a value can't be split at its own
// separators: "a&b" becomes "a%26b".
QByteArray encode(const QString &text)
{
    return text.toUtf8().toPercentEncoding();
}

} // namespace

// Gives -1 when the element is missing or not a number, which keeps that case apart from a real 0.
// A body that isn't XML ends here too, since lookups in a null QDomElement give null elements.
int ApiAnswer::status() const
{
    const QDomElement s = document.documentElement().firstChildElement(QStringLiteral("status"));
    bool ok = false;
    const int v = s.text().toInt(&ok);
    return s.isNull() || !ok ? -1 : v;
}

// An entry without a numeric code counts as 0 instead of being skipped, so the list lines up with
// errorMessages().
QList<int> ApiAnswer::errorCodes() const
{
    QList<int> out;
    const QDomElement errors = document.documentElement().firstChildElement(QStringLiteral("errors"));
    for (QDomElement e = errors.firstChildElement(QStringLiteral("Mirabold_Api_Error")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Mirabold_Api_Error")))
        out << e.firstChildElement(QStringLiteral("code")).text().toInt();
    return out;
}

QStringList ApiAnswer::errorMessages() const
{
    QStringList out;
    const QDomElement errors = document.documentElement().firstChildElement(QStringLiteral("errors"));
    for (QDomElement e = errors.firstChildElement(QStringLiteral("Mirabold_Api_Error")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Mirabold_Api_Error")))
        out << e.firstChildElement(QStringLiteral("message")).text();
    return out;
}

QDomElement ApiAnswer::data() const
{
    return document.documentElement().firstChildElement(QStringLiteral("data"));
}

// Looks only at direct children of data; a missing element and an empty one both give an empty
// string.
QString ApiAnswer::value(const QString &name) const
{
    return data().firstChildElement(name).text();
}

QString ApiAnswer::message() const
{
    return document.documentElement().firstChildElement(QStringLiteral("message")).text();
}

ApiClient::ApiClient(ServerProcess &server)
    : m_server(server)
    , m_manager(std::make_unique<QNetworkAccessManager>())
{ }

// An endpoint with a leading slash is used as the full path. Others are API calls: "uploader/init"
// becomes "/client/call_api/uploader/init.xml".
QUrl ApiClient::url(const QString &endpoint) const
{
    if (endpoint.startsWith(QLatin1Char('/')))
        return QUrl(QStringLiteral("https://") + m_server.apiHost() + endpoint);
    return QUrl(QStringLiteral("https://") + m_server.apiHost() + QStringLiteral("/client/call_api/") + endpoint
                + QStringLiteral(".xml"));
}

// Runs a local event loop until the reply finishes or 20 seconds pass, so other events of this
// thread are handled during the call.
ApiAnswer ApiClient::send(const QNetworkRequest &request, const QByteArray &method, const QByteArray &body)
{
    QNetworkRequest r = request;
    if (r.url().scheme() == QLatin1String("https"))
        r.setSslConfiguration(m_server.sslConfiguration());
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = m_manager->sendCustomRequest(r, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A quit() that comes before exec() has no effect, so entering the loop with a finished reply
    // would wait for the timer.
    if (!reply->isFinished())
        loop.exec();
    ApiAnswer answer;
    answer.elapsedMs = timer.elapsed();
    // A reply that is still running has no error yet, so the timeout has to be entered by hand.
    answer.error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    // Becomes 0 when no HTTP response came.
    answer.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.setCookie = reply->rawHeader("Set-Cookie");
    answer.contentEncoding = reply->rawHeader("Content-Encoding");
    answer.isXml = answer.document.setContent(answer.body);
    // Everything wanted has been copied by now. After a timeout this ends the transfer before the
    // reply is deleted.
    reply->abort();
    delete reply;
    return answer;
}

ApiAnswer ApiClient::get(const QString &endpoint, const Fields &query)
{
    QUrl u = url(endpoint);
    QByteArray q;
    for (const auto &f : query)
        q += (q.isEmpty() ? "" : "&") + f.first.toUtf8() + '=' + encode(f.second);
    // The values are already percent-encoded, and strict mode takes them as they stand. Without
    // fields no query is set, so the URL gets no bare question mark.
    if (!q.isEmpty())
        u.setQuery(QString::fromLatin1(q), QUrl::StrictMode);
    return send(QNetworkRequest(u), "GET", QByteArray());
}

ApiAnswer ApiClient::post(const QString &endpoint, const Fields &fields)
{
    // Each pair ends with a separator, the last one included: a=1 and b=2 give "a=1&b=2&". Names
    // go out unencoded, as in files[0][md5].
    QByteArray body;
    for (const auto &f : fields)
        body += f.first.toUtf8() + '=' + encode(f.second) + '&';
    QNetworkRequest request(url(endpoint));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    return send(request, "POST", body);
}

// An empty md5 or a negative chunkSize stands for the true value of data. A caller can thus
// announce something else: 10 bytes with a chunkSize of 12 are sent as they are, while the field
// says 12.
ApiAnswer ApiClient::postChunk(const QString &uploadId, int fileId, int chunkId, const QByteArray &data,
                               const QString &md5, qint64 chunkSize)
{
    const QList<QPair<QByteArray, QByteArray>> plain {
        { "chunk_id", QByteArray::number(chunkId) },
        { "chunk_md5", (md5.isEmpty() ? md5Hex(data) : md5).toUtf8() },
        { "chunk_size", QByteArray::number(chunkSize < 0 ? data.size() : chunkSize) },
        { "file_id", QByteArray::number(fileId) },
        { "upload_id", uploadId.toUtf8() },
    };
    // The empty line ends the part's headers, and the line break after the data belongs to the
    // next delimiter, so neither counts as chunk content.
    QByteArray body = "\r\n--" + boundary
        + "\r\nContent-Disposition: form-data;name=\"chunk\";filename=\"mirabold_chunk\""
          "\r\nContent-Type: text/plain\r\n\r\n"
        + data + "\r\n";
    for (const auto &p : plain)
        body += "--" + boundary + "\r\nContent-Disposition: form-data;name=\"" + p.first + "\"\r\n\r\n" + p.second
            + "\r\n";
    body += "--" + boundary + "--";
    QNetworkRequest request(url(QStringLiteral("uploader/upload")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
    return send(request, "POST", body);
}

bool ApiClient::login(const QString &email, const QString &password)
{
    const ApiAnswer answer = post(QStringLiteral("/client/login"),
                                  { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } });
    return answer.status() == 1;
}

// Announces names, sizes and digests without sending content, and returns the id from the answer,
// or an empty string unless the status is 1. Files of 3 and 5 bytes give number_of_files 2 and
// total_size 8.
QString ApiClient::initUpload(const QList<QByteArray> &files)
{
    qint64 total = 0;
    for (const auto &f : files)
        total += f.size();
    Fields fields;
    for (int i = 0; i < files.size(); ++i) {
        const QString prefix = QStringLiteral("files[%1]").arg(i);
        fields << qMakePair(prefix + QStringLiteral("[md5]"), md5Hex(files[i]));
        fields << qMakePair(prefix + QStringLiteral("[name]"), QStringLiteral("file %1.bin").arg(i));
        fields << qMakePair(prefix + QStringLiteral("[size]"), QString::number(files[i].size()));
    }
    fields << qMakePair(QStringLiteral("number_of_files"), QString::number(files.size()));
    fields << qMakePair(QStringLiteral("total_size"), QString::number(total));
    const ApiAnswer answer = post(QStringLiteral("uploader/init"), fields);
    return answer.status() == 1 ? answer.data().text() : QString();
}

// A refused request and an upload without files both give an empty list; answerOut lets the caller
// tell them apart.
QList<FileState> ApiClient::state(const QString &uploadId, ApiAnswer *answerOut)
{
    const ApiAnswer answer = get(QStringLiteral("uploader/get_state"), { { QStringLiteral("upload_id"), uploadId } });
    if (answerOut)
        *answerOut = answer;
    QList<FileState> out;
    const QDomElement files = answer.data().firstChildElement(QStringLiteral("files"));
    for (QDomElement e = files.firstChildElement(QStringLiteral("Uploaded_File")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Uploaded_File"))) {
        FileState s;
        s.fileId = e.firstChildElement(QStringLiteral("file_id")).text().toInt();
        s.uploadedBytes = e.firstChildElement(QStringLiteral("uploaded_bytes")).text().toLongLong();
        s.md5 = e.firstChildElement(QStringLiteral("md5")).text();
        s.calculatedMd5 = e.firstChildElement(QStringLiteral("calculated_md5")).text();
        // This and the next two stay text, so a missing value remains distinct from 0, unlike in
        // the numeric fields.
        s.isFinished = e.firstChildElement(QStringLiteral("is_finished")).text();
        s.lastStoredChunk = e.firstChildElement(QStringLiteral("last_stored_chunk")).text();
        s.nowStoring = e.firstChildElement(QStringLiteral("now_storing")).text();
        out << s;
    }
    return out;
}

// Sends the chunks in order with ids from 1 and stops at the first one refused: 10 bytes with a
// chunkSize of 4 go out as 4, 4 and 2. Empty content sends nothing and succeeds. chunkSize must be
// positive, or the loop doesn't advance.
bool ApiClient::uploadAll(const QString &uploadId, int fileId, const QByteArray &content, int chunkSize)
{
    for (int start = 0, id = 1; start < content.size(); start += chunkSize, ++id) {
        if (postChunk(uploadId, fileId, id, content.mid(start, chunkSize)).status() != 1)
            return false;
    }
    return true;
}

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// The same seed gives the same bytes, so a run can be repeated. The loop sets every byte, which is
// why the array may start uninitialized.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(generator.bounded(256));
    return out;
}
