#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// How an HttpRequest turns into bytes on the wire. The transport sends
// exactly what these functions return, so they are the place to check the
// request forms byte by byte.
namespace mirabold::core::network {

class HttpRequest;

inline constexpr char multipartBoundary[] = "ocs971uzhlxmued";
inline constexpr char formContentType[] = "application/x-www-form-urlencoded";
inline constexpr char acceptHeaderValue[] = "xml";

// UTF-8, then every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
QByteArray percentEncode(const QString &text);

QByteArray userAgent();
QByteArray multipartContentType();

// The address of a GET: the url with every form field appended as a query
// item, values percent-encoded, in field-name order. No fields, no query.
QUrl queryUrl(const HttpRequest &request);

// name=value& for every field in field-name order, values as stored: the
// commands encode their free-text values themselves, exactly once.
QByteArray formBody(const HttpRequest &request);

// The multipart form: file fields carry their data (or the file's bytes, or
// "file not found"), plain fields their value percent-encoded.
QByteArray multipartBody(const HttpRequest &request);

} // namespace mirabold::core::network
