/*
 * Parses JSON text into a tree of Value objects, gives lenient access to it and writes it back as
 * compact text. Parser is a recursive descent over one string with a shared position: each method
 * starts at m_pos and leaves it just past what it consumed. An empty optional means failure and is
 * passed straight up, so a document is taken whole or not at all. On the way out, dump() walks the
 * tree through dumpTo(), with quote() escaping strings and member names.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace json {

namespace {

// A single shared null, so that operator[] can return a reference for a missing key and lookups
// can be chained without checks.
const Value &nullValue()
{
    static const Value v;
    return v;
}

class Parser
{
public:
    explicit Parser(const std::string &text)
        : m_text(text)
    { }

    std::optional<Value> document()
    {
        auto v = value(0);
        skipSpace();
        // Anything but white space after the value fails the whole parse, so "1 2" gives nothing.
        if (!v || m_pos != m_text.size())
            return std::nullopt;
        return v;
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size()
               && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // Needs m_pos within the text, which value() has checked, as compare() throws beyond the end.
    // What follows the word is left to the caller: "truex" yields true here, then document()
    // refuses the x.
    bool literal(const char *word)
    {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0)
            return false;
        m_pos += w.size();
        return true;
    }

    std::optional<Value> value(int depth)
    {
        // Bounds the recursion, so that deeply nested input cannot exhaust the stack. The
        // outermost value has depth 0 and each array or object adds one; a value at depth 65 fails
        // the parse.
        if (depth > 64)
            return std::nullopt;
        skipSpace();
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char c = m_text[m_pos];
        if (c == '{')
            return object(depth);
        if (c == '[')
            return array(depth);
        if (c == '"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            return Value(*s);
        }
        if (literal("true"))
            return Value(true);
        if (literal("false"))
            return Value(false);
        if (literal("null"))
            return Value();
        // Characters that start no other value end up here too and fail as an empty number.
        return number();
    }

    // Collects characters loosely and lets the C conversion judge: "1-2" is gathered whole, but
    // strtod() stops at the second minus, so end is not at the terminator and the parse fails.
    // "12" becomes an integer, "1e3" the double 1000.
    std::optional<Value> number()
    {
        const size_t start = m_pos;
        bool integral = true;
        // The leading minus is taken separately so that it does not mark the number as a double.
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c >= '0' && c <= '9') {
                ++m_pos;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                integral = false;
                ++m_pos;
            } else {
                break;
            }
        }
        const std::string token = m_text.substr(start, m_pos - start);
        // Needed because an empty token would otherwise convert to 0 with end at the terminator.
        if (token.empty() || token == "-")
            return std::nullopt;
        char *end = nullptr;
        if (integral) {
            const long long n = std::strtoll(token.c_str(), &end, 10);
            if (*end != '\0')
                return std::nullopt;
            return Value(static_cast<int64_t>(n));
        }
        const double d = std::strtod(token.c_str(), &end);
        if (*end != '\0')
            return std::nullopt;
        return Value(d);
    }

    // Puts the high bits in the lead byte and six bits in each following one. U+00E9 becomes C3
    // A9: 0xC0 | 3, then 0x80 | 0x29.
    static void appendUtf8(std::string &out, unsigned cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Reads exactly four digits, each shifting the value by four bits: "00e9" gives 0xE9. After a
    // bad digit m_pos has already moved, which does no harm because the whole parse is given up.
    std::optional<unsigned> hex4()
    {
        if (m_pos + 4 > m_text.size())
            return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // Expects m_pos on the opening quote. Bytes outside escapes are copied as they are, so UTF-8
    // in the input passes through; text that ends before the closing quote fails.
    std::optional<std::string> string()
    {
        ++m_pos; // opening quote
        std::string out;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                return std::nullopt;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto cp = hex4();
                if (!cp)
                    return std::nullopt;
                unsigned code = *cp;
                if (code >= 0xD800 && code < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
                    m_pos += 2;
                    auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Value> array(int depth)
    {
        ++m_pos;
        Value result = Value::array();
        skipSpace();
        // The empty array is handled ahead of the loop, because the loop demands an item. That is
        // also why "[1,]" fails: after the comma, value() finds only the bracket.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return result;
        }
        for (;;) {
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            result.push(std::move(*item));
            skipSpace();
            if (m_pos >= m_text.size())
                return std::nullopt;
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                return result;
            }
            return std::nullopt;
        }
    }

    std::optional<Value> object(int depth)
    {
        ++m_pos;
        Value result = Value::object();
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return result;
        }
        for (;;) {
            // Runs after each comma as well, so a trailing comma fails here: the next character
            // has to open a key.
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return std::nullopt;
            auto key = string();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return std::nullopt;
            ++m_pos;
            auto item = value(depth + 1);
            if (!item)
                return std::nullopt;
            // set() replaces an existing member, so the last of several equal keys wins:
            // {"a":1,"b":2,"a":3} keeps a = 3, still in first place.
            result.set(*key, std::move(*item));
            skipSpace();
            if (m_pos >= m_text.size())
                return std::nullopt;
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                return result;
            }
            return std::nullopt;
        }
    }

    // Held by reference, so the text must outlive the parser; parse() uses the parser only within
    // one expression.
    const std::string &m_text;
    size_t m_pos = 0;
};

} // namespace

Value Value::array()
{
    Value v;
    v.m_type = Type::Array;
    return v;
}

Value Value::object()
{
    Value v;
    v.m_type = Type::Object;
    return v;
}

bool Value::asBool(bool fallback) const
{
    if (m_type == Type::Bool)
        return m_bool;
    // Tests m_double for integers as well, so this relies on it being filled for them alongside
    // m_int. Strings, arrays, objects and null give the fallback.
    if (m_type == Type::Number)
        return m_double != 0;
    return fallback;
}

int64_t Value::asInt(int64_t fallback) const
{
    if (m_type != Type::Number)
        return fallback;
    // Doubles are rounded to the nearest integer, halves away from zero: 2.5 gives 3 and -2.5
    // gives -3. Strings holding digits are not converted.
    return m_isInt ? m_int : static_cast<int64_t>(std::llround(m_double));
}

std::string Value::asString(const std::string &fallback) const
{
    return m_type == Type::String ? m_string : fallback;
}

// A linear search in insertion order. A missing key gives the shared null, so a caller that must
// tell it from a stored null has to ask has().
const Value &Value::operator[](const std::string &key) const
{
    for (const auto &member : m_members) {
        if (member.first == key)
            return member.second;
    }
    return nullValue();
}

bool Value::has(const std::string &key) const
{
    for (const auto &member : m_members) {
        if (member.first == key)
            return true;
    }
    return false;
}

Value &Value::set(const std::string &key, Value value)
{
    // Turns a value of another type into an object, so a default null can be filled directly.
    // push() does the same for arrays.
    m_type = Type::Object;
    for (auto &member : m_members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    m_members.emplace_back(key, std::move(value));
    return *this;
}

void Value::push(Value value)
{
    m_type = Type::Array;
    m_items.push_back(std::move(value));
}

std::string quote(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// Appends to one string through the whole recursion, so that nested values need no temporary
// strings of their own. Members come out in the order they were first set.
void Value::dumpTo(std::string &out) const
{
    switch (m_type) {
    case Type::Null:
        out += "null";
        break;
    case Type::Bool:
        out += m_bool ? "true" : "false";
        break;
    case Type::Number:
        if (m_isInt) {
            out += std::to_string(m_int);
        } else {
            char buf[32];
            // 17 significant digits are enough to read the same double back, at the price of
            // output such as 0.10000000000000001 for 0.1. A whole double like 2.0 is written as 2,
            // so parsing it again gives an integer.
            std::snprintf(buf, sizeof buf, "%.17g", m_double);
            out += buf;
        }
        break;
    case Type::String:
        out += quote(m_string);
        break;
    case Type::Array: {
        out += '[';
        bool first = true;
        for (const auto &item : m_items) {
            if (!first)
                out += ',';
            first = false;
            item.dumpTo(out);
        }
        out += ']';
        break;
    }
    case Type::Object: {
        out += '{';
        bool first = true;
        for (const auto &member : m_members) {
            if (!first)
                out += ',';
            first = false;
            out += quote(member.first);
            out += ':';
            member.second.dumpTo(out);
        }
        out += '}';
        break;
    }
    }
}

std::string Value::dump() const
{
    std::string out;
    dumpTo(out);
    return out;
}

std::optional<Value> Value::parse(const std::string &text)
{
    return Parser(text).document();
}

} // namespace json
