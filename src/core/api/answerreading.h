#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QString>

class QXmlStreamReader;

// Reading values out of the service's XML answers. A missing element reads
// as an empty text, and an empty or non-numeric text as 0, so that a sparse
// answer gives empty records rather than errors.
namespace mirabold::core::api {

// Text of the first child element of that name.
QString childText(const QDomElement &parent, const QString &name);
int childInt(const QDomElement &parent, const QString &name);
qint64 childInt64(const QDomElement &parent, const QString &name);

int toInt(const QString &text);
qint64 toInt64(const QString &text);

// The text of the element the reader stands on, nested elements' text
// included, as QDomElement::text() gives it: pieces of text between markup
// that are whitespace alone are dropped, as the document reader drops them.
// Leaves the reader on the element's end.
QString readElementText(QXmlStreamReader &reader);

// Answers are logged with at most this many bytes of their body.
constexpr int loggedBodyLimit = 4096;

// Logs the text followed by the body as an error, the body cut after
// loggedBodyLimit bytes and marked with its whole size; a cut body is logged
// whole at trace level in addition, when that level is on.
void logAnswer(const QString &text, const QByteArray &body);

} // namespace mirabold::core::api
