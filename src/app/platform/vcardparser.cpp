#include "vcardparser.h"

#include <QTextCodec>

namespace mirabold::platform {

namespace {

struct Property
{
    QByteArray name; // upper case, without group
    QList<QPair<QByteArray, QByteArray>> parameters; // names upper case; 2.1's bare "WORK" has an empty value
    QByteArray value;
};

bool isWhite(char c)
{
    return c == ' ' || c == '\t';
}

// Splits the data into logical lines. Folding (a line break followed by a
// blank) is undone on the raw bytes, before any decoding, because old
// exporters fold in the middle of a multi-byte character.
QList<QByteArray> unfoldedLines(const QByteArray &data)
{
    QList<QByteArray> lines;
    int start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const int size = data.size();
    while (start < size) {
        int end = data.indexOf('\n', start);
        if (end < 0)
            end = size;
        int stop = end;
        if (stop > start && data.at(stop - 1) == '\r')
            --stop;
        const QByteArray line = data.mid(start, stop - start);
        if (!line.isEmpty() && isWhite(line.at(0)) && !lines.isEmpty())
            lines.last() += line.mid(1);
        else if (!line.isEmpty())
            lines.append(line);
        start = end + 1;
    }
    return lines;
}

bool hasParameter(const Property &property, const QByteArray &name, const QByteArray &value)
{
    for (const auto &parameter : property.parameters) {
        if (parameter.first == name && parameter.second.toUpper() == value)
            return true;
        // vCard 2.1 allows the bare value ("EMAIL;QUOTED-PRINTABLE:").
        if (parameter.second.isEmpty() && parameter.first == value)
            return true;
    }
    return false;
}

QByteArray parameterValue(const Property &property, const QByteArray &name)
{
    for (const auto &parameter : property.parameters) {
        if (parameter.first == name)
            return parameter.second;
    }
    return {};
}

bool isQuotedPrintable(const Property &property)
{
    return hasParameter(property, "ENCODING", "QUOTED-PRINTABLE");
}

// Name, parameters and raw value of one logical line; false when the line has
// no colon outside quoted parameter values.
bool splitLine(const QByteArray &line, Property *property)
{
    int colon = -1;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"')
            quoted = !quoted;
        else if (c == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon <= 0)
        return false;
    const QList<QByteArray> parts = line.left(colon).split(';');
    QByteArray name = parts.first().trimmed().toUpper();
    const int dot = name.lastIndexOf('.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    property->name = name;
    property->parameters.clear();
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const int equals = part.indexOf('=');
        if (equals < 0) {
            property->parameters.append({ part.toUpper(), QByteArray() });
        } else {
            QByteArray value = part.mid(equals + 1);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            property->parameters.append({ part.left(equals).trimmed().toUpper(), value });
        }
    }
    property->value = line.mid(colon + 1);
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '=' && i + 2 < value.size() && hexDigit(value.at(i + 1)) >= 0 && hexDigit(value.at(i + 2)) >= 0) {
            out.append(char(hexDigit(value.at(i + 1)) * 16 + hexDigit(value.at(i + 2))));
            i += 2;
        } else if (c == '=' && i + 1 >= value.size()) {
            // a soft line break that ended the value
        } else {
            out.append(c);
        }
    }
    return out;
}

// Text of a value: the CHARSET parameter when given, else UTF-8, and when the
// bytes are no valid UTF-8 Windows-1252 (a superset of Latin-1), which old
// desktop exports wrote without saying so.
QString decodeText(const Property &property, const QByteArray &bytes)
{
    const QByteArray charset = parameterValue(property, "CHARSET");
    if (!charset.isEmpty()) {
        if (QTextCodec *codec = QTextCodec::codecForName(charset))
            return codec->toUnicode(bytes);
    }
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0)
        return text;
    return QTextCodec::codecForName("windows-1252")->toUnicode(bytes);
}

// Splits a structured value at unescaped separators; the escapes stay, so
// that a component can be split again (N's comma lists).
QStringList splitUnescaped(const QString &value, QChar separator)
{
    QStringList out;
    QString current;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
        } else if (c == separator) {
            out.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    out.append(current);
    return out;
}

QString unescaped(const QString &value)
{
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            out += next == QLatin1Char('n') || next == QLatin1Char('N') ? QChar(QLatin1Char(' ')) : next;
        } else {
            out += c;
        }
    }
    return out.trimmed();
}

// A component of N may itself be a comma list (vCard 4.0); its values are
// shown side by side.
QString nameComponent(const QStringList &parts, int index)
{
    QStringList values;
    for (const QString &value : splitUnescaped(parts.value(index), QLatin1Char(',')))
        values.append(unescaped(value));
    return values.join(QLatin1Char(' ')).simplified();
}

} // namespace

QVector<VCardParser::Card> VCardParser::parse(const QByteArray &data)
{
    QVector<Card> cards;
    const QList<QByteArray> lines = unfoldedLines(data);
    int depth = 0;
    Card card;
    for (int i = 0; i < lines.size(); ++i) {
        Property property;
        if (!splitLine(lines.at(i), &property))
            continue;
        // A quoted-printable value ending in "=" goes on in the next line
        // (vCard 2.1 soft line break, not folding).
        if (isQuotedPrintable(property)) {
            while (property.value.endsWith('=') && i + 1 < lines.size()) {
                property.value.chop(1);
                property.value += lines.at(++i).trimmed();
            }
        }
        const QByteArray upperValue = property.value.trimmed().toUpper();
        if (property.name == "BEGIN" && upperValue == "VCARD") {
            // A card nested in another (AGENT of 2.1) belongs to the outer one.
            if (depth++ == 0)
                card = Card();
            continue;
        }
        if (property.name == "END" && upperValue == "VCARD") {
            if (depth > 0 && --depth == 0)
                cards.append(card);
            continue;
        }
        if (depth != 1)
            continue;
        if (property.name != "N" && property.name != "FN" && property.name != "EMAIL")
            continue;
        const QByteArray raw = isQuotedPrintable(property) ? decodeQuotedPrintable(property.value) : property.value;
        const QString text = decodeText(property, raw);
        if (property.name == "N") {
            const QStringList parts = splitUnescaped(text, QLatin1Char(';'));
            card.lastName = nameComponent(parts, 0);
            card.firstName = nameComponent(parts, 1);
        } else if (property.name == "FN") {
            card.formattedName = unescaped(text);
        } else {
            const QString email = unescaped(text);
            if (!email.isEmpty())
                card.emails.append(email);
        }
    }
    return cards;
}

QVector<VCardParser::Entry> VCardParser::entries(const QVector<Card> &cards)
{
    QVector<Entry> out;
    for (const Card &card : cards) {
        const bool named = !card.firstName.isEmpty() || !card.lastName.isEmpty();
        Entry entry { named ? card.firstName : card.formattedName, named ? card.lastName : QString(), QString() };
        if (card.emails.isEmpty()) {
            out.append(entry);
            continue;
        }
        for (const QString &email : card.emails) {
            entry.email = email;
            out.append(entry);
        }
    }
    return out;
}

} // namespace mirabold::platform
