/*
 * Extracts texts and integers from XML answers and writes answers to the log. Integers are read
 * from an element's text, so absent and malformed values end in the same fallback. A separate
 * reader gathers an element's text from a stream, for answers that are not loaded as a document.
 */
#include "answerreading.h"

#include "app/configuration.h"
#include "app/logger.h"

#include <QXmlStreamReader>

namespace mirabold::core::api {

QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

int childInt(const QDomElement &parent, const QString &name)
{
    return toInt(childText(parent, name));
}

qint64 childInt64(const QDomElement &parent, const QString &name)
{
    return toInt64(childText(parent, name));
}

// A number beyond the range of int also gives 0: 3000000000 reads as 0 here, but in full through
// toInt64().
int toInt(const QString &text)
{
    return text.trimmed().toInt(nullptr, 10);
}

qint64 toInt64(const QString &text)
{
    return text.trimmed().toLongLong(nullptr, 10);
}

QString readElementText(QXmlStreamReader &reader)
{
    QString text;
    // Depth counts the open elements: text, one nested element and the end run it through 1, 2, 1,
    // 0. A parse error ends the loop early with the text so far, so the caller has to check the
    // reader for errors.
    for (int depth = 1; depth > 0 && !reader.atEnd();) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA() || !reader.text().trimmed().isEmpty())
                text += reader.text();
            break;
        default:
            break;
        }
    }
    return text;
}

void logAnswer(const QString &text, const QByteArray &body)
{
    Logger *log = Logger::instance();
    if (body.size() <= loggedBodyLimit) {
        log->error(text + QString::fromUtf8(body));
        return;
    }
    // Cut before a character that the limit would split.
    int cut = loggedBodyLimit;
    // In UTF-8 the bytes 10xxxxxx continue a character. If a two-byte character fills bytes 4095
    // and 4096, byte 4096 is a continuation, so the cut moves to 4095 and the character is left
    // out whole.
    while (cut > 0 && (uchar(body.at(cut)) & 0xc0) == 0x80)
        --cut;
    log->error(text + QString::fromUtf8(body.constData(), cut) + QStringLiteral("\u2026 (%1 bytes)").arg(body.size()));
    // Building the whole text costs as much as the answer is long: only when it is kept.
    if (log->minimumLevel() <= Configuration::Trace)
        log->trace(text + QString::fromUtf8(body));
}

} // namespace mirabold::core::api
