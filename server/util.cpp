/*
 * Gathers the low-level helpers of a server: digests and random tokens, password hashes, form and
 * number parsing, text checks with XML escaping, mail address checks and whole-file reads and
 * writes. Digests and random bytes all leave through toHex, so they are lower-case hex, the form
 * isLowerHexDigest accepts. The UTF-8 decoder serves both the strict check in isValidText and the
 * repairing path in appendXmlEscaped. State between calls lives only in Md5 objects and Params
 * lists. Parsers report bad input through an empty optional, while a failing MD5 setup or random
 * source throws.
 */
#include "util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

Md5::Md5()
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

// Copies the running state, not just the settings: the copy can be finished with hex() to learn
// the digest so far, while the original goes on taking data.
Md5::Md5(const Md5 &other)
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx || EVP_MD_CTX_copy_ex(m_ctx, other.m_ctx) != 1)
        throw std::runtime_error("MD5 is not available");
}

Md5::~Md5()
{
    EVP_MD_CTX_free(m_ctx);
}

void Md5::update(const void *data, size_t size)
{
    // An empty piece leaves the digest as it is, so data may be null when size is 0.
    if (size > 0)
        EVP_DigestUpdate(m_ctx, data, size);
}

// Ends the current digest and starts a new one in the same context, so the object can be used
// again. A second call without an update in between gives the digest of no data, not the same
// value again.
std::string Md5::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
    return toHex(digest, length);
}

std::string toHex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xAF becomes "af".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

std::string md5Hex(const std::string &data)
{
    Md5 md5;
    md5.update(data.data(), data.size());
    return md5.hex();
}

// Reads in pieces of 1 MiB, so memory use doesn't grow with the file. An empty file yields the
// digest of no data; nullopt means that opening or reading failed.
std::optional<std::string> md5OfFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Md5 md5;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal may interrupt the read before any byte arrives; that is no error, and the read
        // is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        md5.update(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return md5.hex();
}

std::string sha256Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return toHex(digest, length);
}

// The argument counts bytes, so the text is twice as long: randomHex(16) gives 32 characters.
// Throws rather than returning predictable output when the generator fails.
std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        throw std::runtime_error("no random bytes");
    return toHex(buffer.data(), buffer.size());
}

bool constantTimeEquals(const std::string &a, const std::string &b)
{
    // The size test has to come first, since CRYPTO_memcmp reads a.size() bytes from both strings.
    // For equal sizes the time taken doesn't depend on where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
// Written into each stored hash and demanded again by verifyPassword: after a change of this
// number, hashes stored with the old one no longer verify.
constexpr int passwordIterations = 10000;

// The salt goes in as its hex text, not as the bytes that text stands for. Hashing and verifying
// share this function; decoding the salt here would invalidate every stored hash.
std::string pbkdf2(const std::string &password, const std::string &saltHex)
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(saltHex.data()), static_cast<int>(saltHex.size()),
                      passwordIterations, EVP_sha256(), sizeof out, out);
    return toHex(out, sizeof out);
}
} // namespace

// The result carries all that verifying needs, split by '$': scheme, iterations, 32 hex digits of
// salt, 64 of key. A fresh salt makes two hashes of the same password differ.
std::string hashPassword(const std::string &password)
{
    const std::string salt = randomHex(16);
    return "pbkdf2-sha256$" + std::to_string(passwordIterations) + "$" + salt + "$" + pbkdf2(password, salt);
}

bool verifyPassword(const std::string &password, const std::string &stored)
{
    const std::string prefix = "pbkdf2-sha256$" + std::to_string(passwordIterations) + "$";
    if (stored.compare(0, prefix.size(), prefix) != 0)
        return false;
    // The search starts behind the prefix, which holds '$' signs of its own, and so finds the one
    // between salt and key.
    const size_t sep = stored.find('$', prefix.size());
    if (sep == std::string::npos)
        return false;
    const std::string salt = stored.substr(prefix.size(), sep - prefix.size());
    return constantTimeEquals(pbkdf2(password, salt), stored.substr(sep + 1));
}

// Malformed escapes are kept as they stand: "%zz" and a trailing "%4" come out unchanged. The
// result may hold any byte, zero included, and isn't checked for valid UTF-8.
std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // Only a literal plus can turn into a space; "%2B" was decoded above and stays a plus.
        out += (c == '+' && plusIsSpace) ? ' ' : c;
    }
    return out;
}

// Splits at '&' before decoding, so an encoded "%26" or "%3D" stays inside its name or value.
// Empty pieces are skipped and not counted: "a=1&&b" gives a with "1" and b with an empty value.
// More than maxFields fields reject the whole body.
std::optional<Params> Params::fromForm(const std::string &body, size_t maxFields)
{
    Params params;
    const std::string_view text(body);
    // The cap keeps a body full of '&' from reserving more than maxFields entries.
    params.m_items.reserve(std::min<size_t>(maxFields, std::count(text.begin(), text.end(), '&') + 1));
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > pos) {
            if (params.m_items.size() == maxFields)
                return std::nullopt;
            const std::string_view pair = text.substr(pos, end - pos);
            const size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                params.add(percentDecode(pair, true), std::string());
            else
                params.add(percentDecode(pair.substr(0, eq), true), percentDecode(pair.substr(eq + 1), true));
        }
        pos = end + 1;
    }
    return params;
}

void Params::add(std::string name, std::string value)
{
    m_items.emplace_back(std::move(name), std::move(value));
}

// Appends behind the present items. As get() returns the first match, values already here win over
// those of the same name in other.
void Params::addAll(Params &&other)
{
    if (m_items.empty()) {
        m_items = std::move(other.m_items);
        return;
    }
    for (auto &item : other.m_items)
        m_items.push_back(std::move(item));
}

bool Params::has(const std::string &name) const
{
    return get(name).has_value();
}

std::optional<std::string> Params::get(const std::string &name) const
{
    for (const auto &item : m_items) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

// Accepts an optional minus and 1 to 19 digits, leading zeros included in the count; a plus sign,
// spaces or a lone "-" give nullopt. INT64_MIN is accepted.
std::optional<int64_t> parseInt(const std::string &text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    if (text.size() == first || text.size() - first > 19)
        return std::nullopt;
    // The magnitude of INT64_MIN is one more than INT64_MAX.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    uint64_t value = 0;
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        const auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests before multiplying, so value never passes limit. With limit 9223372036854775807
        // and value 922337203685477580, a 7 still fits, while for an 8 the quotient drops to
        // 922337203685477579 and the text is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative)
        return static_cast<int64_t>(value);
    // The magnitude of INT64_MIN doesn't fit in int64_t, so it can't be cast and negated like the
    // others.
    return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
}

namespace {

// Length of the well-formed UTF-8 sequence at text[at] (shortest form, no
// surrogates, at most U+10FFFF) with its code point; 0 when there is none.
size_t utf8Sequence(const std::string &text, size_t at, char32_t *codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    // Bounds of the second byte, narrowed for some leads: E0 and F0 would otherwise allow overlong
    // forms, ED surrogates, and F4 values beyond U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, which keeps the byte reads here and below inside the text.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC starts with
    // 2, becomes 0x82, then 0x20AC.
    char32_t value = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    *codePoint = value;
    return length;
}

bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// Demands well-formed UTF-8 made only of characters XML 1.0 allows, so control characters other
// than tab, line feed and carriage return fail. Empty text passes.
bool isValidText(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = utf8Sequence(text, i, &c);
        if (length == 0 || !isXmlCharacter(c))
            return false;
        i += length;
    }
    return true;
}

// Never fails: broken bytes are replaced and characters XML forbids are dropped. Apostrophes pass
// unescaped, so attributes holding the result need double quotes.
void appendXmlEscaped(std::string &out, const std::string &text)
{
    // Names, digests and numbers are plain printable ASCII: taken whole.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '"';
    });
    if (plain) {
        out += text;
        return;
    }
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t length = utf8Sequence(text, i, &c);
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            // Steps a single byte, so a valid character right after the broken one is still found.
            ++i;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (isXmlCharacter(c))
                out.append(text, i, length);
        }
        i += length;
    }
}

std::string xmlEscape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    appendXmlEscaped(out, text);
    return out;
}

// Takes plain ASCII addresses with exactly one '@' and a dot in the domain; quoted local parts and
// bracketed IP addresses are refused.
bool isValidEmail(const std::string &address)
{
    const size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at != address.rfind('@') || address.size() > 254)
        return false;
    const std::string local = address.substr(0, at);
    const std::string domain = address.substr(at + 1);
    static const std::string localSpecials = "!#$%&'*+/=?^_`{|}~.-";
    if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return false;
    for (const char c : local) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && localSpecials.find(c) == std::string::npos)
            return false;
    }
    if (domain.empty() || domain.find('.') == std::string::npos)
        return false;
    size_t start = 0;
    while (start <= domain.size()) {
        size_t end = domain.find('.', start);
        if (end == std::string::npos)
            end = domain.size();
        const std::string label = domain.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (const char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok)
                return false;
        }
        start = end + 1;
    }
    return true;
}

// Runs of separators yield no empty entries. Order and duplicates are kept, and the addresses are
// not checked here.
std::vector<std::string> splitRecipients(const std::string &text)
{
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(current);
    return out;
}

bool isLowerHexDigest(const std::string &text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 sequences stay intact.
std::string toLower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

int64_t unixTime()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Readers of path see either the old content or the whole new one, because rename replaces the
// name in one step. On failure the old file stays and the temporary one is removed.
bool writeFileAtomically(const std::string &path, const std::string &content, int mode)
{
    // Lies in the same directory, as rename can't cross file systems; the random ending keeps
    // simultaneous writers of one path apart.
    const std::string temporary = path + ".tmp-" + randomHex(4);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // Closing comes first since it can still report a failed write; the rename is then skipped.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// An empty file gives an empty string, whereas nullopt means it couldn't be opened.
std::optional<std::string> readFile(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return out;
}

} // namespace util
