/*
 * Turns a request's fields into a GET address, a form body or a multipart body. All three walk a
 * QMap, so fields go out sorted by name, whatever order they were added in. They differ in
 * encoding: the address and the multipart form percent-encode plain values, while the form body
 * takes them as they stand.
 */
#include "requestencoding.h"

#include "buildsettings.h"
#include "httprequest.h"

#include <QFile>

namespace mirabold::core::network {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

QByteArray fileContent(const HttpRequest &request, const QString &name, const QString &path)
{
    // Data held in the request under the field's name wins, even when it is empty; the path is
    // then not opened.
    const QMap<QString, QByteArray> data = request.fileData();
    const auto stored = data.constFind(name);
    if (stored != data.constEnd())
        return stored.value();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("file not found");
    return file.readAll();
}

} // namespace

QByteArray percentEncode(const QString &text)
{
    // QByteArray's own encoder leaves exactly the unreserved set alone.
    return text.toUtf8().toPercentEncoding();
}

QByteArray userAgent()
{
    return QByteArrayLiteral("Mirabold Qt Client WIN ") + QByteArray(buildsettings::applicationVersion);
}

QByteArray multipartContentType()
{
    return QByteArrayLiteral("multipart/form-data; boundary=") + QByteArray(multipartBoundary);
}

QUrl queryUrl(const HttpRequest &request)
{
    QUrl url(request.url(), QUrl::TolerantMode);
    const QMap<QString, QString> fields = request.formFields();
    if (fields.isEmpty())
        return url;
    // A query already in the url is kept and extended: ?a=1 with a field b of "x y" becomes
    // a=1&b=x%20y.
    QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!query.isEmpty())
            query += '&';
        query += it.key().toUtf8() + '=' + percentEncode(it.value());
    }
    // The query is already encoded; DecodedMode would escape its percent signs a second time.
    url.setQuery(QString::fromUtf8(query), QUrl::TolerantMode);
    return url;
}

QByteArray formBody(const HttpRequest &request)
{
    QString body;
    const QMap<QString, QString> fields = request.formFields();
    // The separator follows the last pair too: a=1 and b=2 give "a=1&b=2&".
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        body += it.key() + QLatin1Char('=') + it.value() + QLatin1Char('&');
    return body.toUtf8();
}

QByteArray multipartBody(const HttpRequest &request)
{
    const QByteArray boundary(multipartBoundary);
    const QStringList fileFields = request.fileFields();
    const QMap<QString, QString> fields = request.formFields();
    QByteArray body = kCrLf;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        body += "--" + boundary + kCrLf;
        body += "Content-Disposition: form-data;name=\"" + it.key().toUtf8() + '"';
        // Being listed as a file field or having data in memory is enough to count as a file. The
        // value is then both the file name sent, encoded whole (a/b.txt goes out as a%2Fb.txt),
        // and the path to read when no data is held.
        if (fileFields.contains(it.key()) || request.fileData().contains(it.key())) {
            body += ";filename=\"" + percentEncode(it.value()) + '"' + kCrLf;
            body += "Content-Type: text/plain" + kCrLf + kCrLf;
            body += fileContent(request, it.key(), it.value());
            body += kCrLf;
        } else {
            body += kCrLf + kCrLf + percentEncode(it.value()) + kCrLf;
        }
    }
    body += "--" + boundary + "--";
    return body;
}

} // namespace mirabold::core::network
