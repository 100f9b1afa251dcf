// Minimal JSON values for the ready file and the test-control endpoints:
// enough to parse what the tests send and to write what they read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace json {

// Holds one JSON value in a single tagged class: m_type tells which payload field counts, and the
// other fields keep their defaults. The constructors are implicit, so plain C++ values go straight
// into set() and push(), and a tree grows by nesting values in m_items and m_members. parse()
// returns no value when the text cannot be read, which keeps a failure apart from a parsed null.
class Value
{
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) { }
    Value(bool b)
        : m_type(Type::Bool)
        , m_bool(b)
    { }
    // Without this overload an int would convert equally well to bool, int64_t and double, and the
    // call would be ambiguous.
    Value(int n)
        : Value(static_cast<int64_t>(n))
    { }
    Value(int64_t n)
        : m_type(Type::Number)
        , m_int(n)
        , m_double(static_cast<double>(n))
        , m_isInt(true)
    { }
    Value(double d)
        : m_type(Type::Number)
        , m_int(static_cast<int64_t>(d))
        , m_double(d)
    { }
    // Keeps string literals from becoming Bool, since a pointer converts to bool ahead of
    // std::string. The pointer must not be null.
    Value(const char *s)
        : m_type(Type::String)
        , m_string(s)
    { }
    Value(std::string s)
        : m_type(Type::String)
        , m_string(std::move(s))
    { }

    static Value array();
    static Value object();

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isObject() const { return m_type == Type::Object; }
    bool isArray() const { return m_type == Type::Array; }
    bool isString() const { return m_type == Type::String; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isBool() const { return m_type == Type::Bool; }

    bool asBool(bool fallback = false) const;
    int64_t asInt(int64_t fallback = 0) const;
    std::string asString(const std::string &fallback = {}) const;

    // Object access: a missing key reads as null.
    const Value &operator[](const std::string &key) const;
    bool has(const std::string &key) const;
    Value &set(const std::string &key, Value value);
    const std::vector<std::pair<std::string, Value>> &members() const { return m_members; }

    // Array access.
    void push(Value value);
    const std::vector<Value> &items() const { return m_items; }

    std::string dump() const;
    static std::optional<Value> parse(const std::string &text);

private:
    void dumpTo(std::string &out) const;

    Type m_type = Type::Null;
    bool m_bool = false;
    int64_t m_int = 0;
    double m_double = 0;
    // Set by the integer constructors only; both number fields are filled either way.
    bool m_isInt = false;
    std::string m_string;
    std::vector<Value> m_items;
    std::vector<std::pair<std::string, Value>> m_members;
};

std::string quote(const std::string &text);

} // namespace json
