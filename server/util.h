// Small helpers shared by the handlers: digests, random tokens, decoding of
// form bodies and queries, number parsing, e-mail checks, XML escaping.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace util {

// Streaming MD5 with the lower-case hex text as result.
class Md5
{
public:
    Md5();
    ~Md5();
    // A copy continues from the same state: the digest of a longer stream
    // can go on while this one is finished.
    Md5(const Md5 &other);
    Md5 &operator=(const Md5 &) = delete;

    void update(const void *data, size_t size);
    std::string hex(); // finishes the digest

private:
    EVP_MD_CTX *m_ctx;
};

std::string md5Hex(const std::string &data);
std::optional<std::string> md5OfFile(const std::string &path);
std::string sha256Hex(const std::string &data);
std::string toHex(const unsigned char *data, size_t size);
std::string randomHex(size_t bytes);
bool constantTimeEquals(const std::string &a, const std::string &b);

// Salted, slow hash of a password; the text holds salt and digest.
std::string hashPassword(const std::string &password);
bool verifyPassword(const std::string &password, const std::string &stored);

std::string percentDecode(std::string_view text, bool plusIsSpace);

// Ordered name/value pairs of a query or a form-encoded body; the first
// value of a name wins on lookup.
class Params
{
public:
    // Nothing when the body holds more than maxFields fields.
    static std::optional<Params> fromForm(const std::string &body, size_t maxFields);
    void add(std::string name, std::string value);
    void addAll(Params &&other);
    bool has(const std::string &name) const;
    std::optional<std::string> get(const std::string &name) const;
    const std::vector<std::pair<std::string, std::string>> &all() const { return m_items; }

private:
    std::vector<std::pair<std::string, std::string>> m_items;
};

// A decimal number that fits int64_t; nothing for anything else.
std::optional<int64_t> parseInt(const std::string &text);
// Well-formed UTF-8 made only of characters that XML 1.0 allows, so that
// it can go into any answer as it is.
bool isValidText(const std::string &text);
// Escapes markup; bytes that are not valid UTF-8 become U+FFFD and
// characters XML does not allow are dropped, so the answer stays well-formed
// whatever was stored.
std::string xmlEscape(const std::string &text);
void appendXmlEscaped(std::string &out, const std::string &text);
bool isValidEmail(const std::string &address);

// Splits a recipients text at commas, semicolons and white space; empty
// pieces between separators are dropped.
std::vector<std::string> splitRecipients(const std::string &text);

bool isLowerHexDigest(const std::string &text);
std::string toLower(std::string text);
int64_t unixTime();

// Writes a file through a temporary sibling and a rename, so readers never
// see it half written.
bool writeFileAtomically(const std::string &path, const std::string &content, int mode = 0644);
std::optional<std::string> readFile(const std::string &path);

} // namespace util
