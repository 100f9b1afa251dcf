// Per-user protection of secrets kept on disk, the Unix form: AES-256-GCM
// under a random key that lives in a file only this user can read, in the
// per-user configuration directory. What is stored beside the data is
// "mbp1:" + Base64(nonce | ciphertext | tag), so the data file alone (a
// backup, a copy sent along with a bug report) does not give the secret away.

#include "platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabold::platform {

namespace {

// These sizes are part of the stored format: protectSecret writes by them and unprotectSecret cuts
// by them, so a change makes every value already on disk unreadable. AES-256 takes a key of
// exactly 32 bytes.
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
const char *const valuePrefix = "mbp1:";
// Binds every value to its purpose and format version.
const char *const associatedData = "mirabold secret v1";

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

QString keyDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

// The difference decides what userKey may do. After Missing or Unusable it may put a new key in
// place; after Failed it must not, since a good key may still be there and replacing it would lose
// every value sealed with it.
enum class KeyRead { Ok, Missing, Unusable, Failed };

KeyRead readKey(const QString &path, QByteArray *key, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
    // from hanging on a FIFO without a writer, before fstat can reject it. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, because building the message can change errno before it is compared
        // below.
        const int openError = errno;
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, describeErrno(openError));
        return openError == ENOENT ? KeyRead::Missing : KeyRead::Failed;
    }
    struct stat st
    {
    };
    // The checks go through the open descriptor, not the path, so the file that is checked is the
    // same one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("%1: not a regular file of this user").arg(path);
        return KeyRead::Failed;
    }
    // Tests the group and other bits: 0644 & 077 is 044, so the mode is set back to 0600, while
    // 0600 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    // A plain buffer: GCC's overflow check cannot see a QByteArray's real size.
    std::array<char, keySize> buffer {};
    // The size must match exactly. A file of 31 or 33 bytes skips the read, leaves -1 here and
    // ends as Unusable, so a longer file is not accepted for its first 32 bytes.
    const ssize_t got = st.st_size == keySize ? ::read(fd, buffer.data(), buffer.size()) : -1;
    ::close(fd);
    if (got != keySize) {
        if (error)
            *error = QStringLiteral("%1: not a key").arg(path);
        return KeyRead::Unusable;
    }
    *key = QByteArray(buffer.data(), keySize);
    return KeyRead::Ok;
}

// Writes a new random key to path and hands it out through *key only once it is on disk. *existed
// comes from openFileForWriting; userKey looks at it after a failure to decide whether a key made
// by another process can be read instead.
bool createKey(const QString &path, QByteArray *key, bool *existed, QString *error)
{
    QByteArray bytes(keySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), keySize) != 1) {
        if (error)
            *error = QStringLiteral("no random bytes for a key");
        return false;
    }
    QFile file;
    if (!openFileForWriting(&file, path, true, existed, error))
        return false;
    // The order matters: write fills QFile's buffer, flush passes it to the system, fsync waits
    // for the disk. Without the last step a crash could leave secrets stored under a key that was
    // never saved.
    if (file.write(bytes) != keySize || !file.flush() || ::fsync(file.handle()) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.close();
        QFile::remove(path);
        return false;
    }
    *key = bytes;
    return true;
}

// The key of this user, created on first use. Kept in memory per key path,
// so that a test that moves the home gets its own.
bool userKey(bool create, QByteArray *key, QString *error)
{
    // The lock is held through reading and creating the file, not only around the hash, so two
    // threads of this process cannot both find no key and each make one.
    static QMutex mutex;
    static QHash<QString, QByteArray> keys;
    QMutexLocker locker(&mutex);

    const QString directory = keyDirectory();
    if (directory.isEmpty()) {
        if (error)
            *error = QStringLiteral("no per-user configuration directory");
        return false;
    }
    const QString path = directory + QStringLiteral("/secret.key");
    // Once cached, the key file is not looked at again; a file deleted or replaced while the
    // program runs has no effect until the next start.
    const auto known = keys.constFind(path);
    if (known != keys.constEnd()) {
        *key = *known;
        return true;
    }

    // readKey fills *error for a missing file too, so that text may remain after a key has then
    // been created. Callers must go by the return value.
    KeyRead read = readKey(path, key, error);
    if (read == KeyRead::Ok) {
        keys.insert(path, *key);
        return true;
    }
    // unprotectSecret passes create as false: a fresh key could not open a value that already
    // exists, so making one there would be pointless.
    if (!create || read == KeyRead::Failed)
        return false;
    if (!QDir().mkpath(directory) || !isPrivateDirectory(directory, error))
        return false;
    // A key cut short by a crash while it was written protects nothing yet.
    if (read == KeyRead::Unusable && !QFile::remove(path))
        return false;
    // Starts as false so that a failure before the file is opened, such as no random bytes, is not
    // taken for a race lost to another process.
    bool existed = false;
    if (!createKey(path, key, &existed, error)) {
        // Another process may have made it in the meantime.
        if (!existed || readKey(path, key, error) != KeyRead::Ok)
            return false;
    }
    keys.insert(path, *key);
    return true;
}

// Owns one OpenSSL context and frees it on every way out. Copying is deleted because two owners
// would free the same pointer. The allocation can fail, so users test context before the first
// call; freeing a null one does nothing.
struct CipherContext
{
    CipherContext()
        : context(EVP_CIPHER_CTX_new())
    { }
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;
    EVP_CIPHER_CTX *context;
};

const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The overload for buffers OpenSSL writes into: data() detaches a shared QByteArray first, so
// other copies keep their bytes. The const overload uses constData(), which never copies.
unsigned char *bytesOf(QByteArray &data)
{
    return reinterpret_cast<unsigned char *>(data.data());
}

} // namespace

// Unlike keyDirectory, which only names a place, this creates the directory and returns it only
// after isPrivateDirectory has accepted it. An empty result means failure.
QString applicationDataDirectory(QString *error)
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (directory.isEmpty()) {
        if (error)
            *error = QStringLiteral("no per-user data directory");
        return {};
    }
    if (!QDir().mkpath(directory)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(directory);
        return {};
    }
    if (!isPrivateDirectory(directory, error))
        return {};
    return directory;
}

// An empty result means failure, never an empty secret: that one still gives nonce and tag, 28
// bytes or 40 Base64 characters, so 45 with the prefix. The nonce is new on each call, so the same
// secret gives a different text every time.
QString protectSecret(const QString &secret, QString *error)
{
    QByteArray key;
    if (!userKey(true, &key, error))
        return {};

    const QByteArray plain = secret.toUtf8();
    const QByteArray aad(associatedData);
    QByteArray nonce(nonceSize, '\0');
    // GCM adds no padding, so the ciphertext is exactly as long as the UTF-8 text.
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(tagSize, '\0');
    CipherContext ctx;
    int length = 0;
    int finalLength = 0;
    // The order is fixed: choose the cipher, set the nonce length, then give key and nonce.
    // Associated data goes in with a null output before the text, and the tag can be fetched only
    // after the final call. Both updates write length; the second value is the one used as the
    // offset.
    const bool ok = ctx.context && RAND_bytes(bytesOf(nonce), nonceSize) == 1
        && EVP_EncryptInit_ex(ctx.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.context, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1
        && EVP_EncryptUpdate(ctx.context, nullptr, &length, bytesOf(aad), aad.size()) == 1
        && EVP_EncryptUpdate(ctx.context, bytesOf(cipher), &length, bytesOf(plain), plain.size()) == 1
        && EVP_EncryptFinal_ex(ctx.context, bytesOf(cipher) + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.context, EVP_CTRL_GCM_GET_TAG, tagSize, bytesOf(tag)) == 1;
    if (!ok) {
        if (error)
            *error = QStringLiteral("encryption failed");
        return {};
    }
    // unprotectSecret relies on this order. A secret of 8 bytes packs into 12 + 8 + 16 = 36 bytes,
    // which is 48 Base64 characters.
    const QByteArray packed = nonce + cipher + tag;
    return QLatin1String(valuePrefix) + QString::fromLatin1(packed.toBase64());
}

// Looks at the prefix alone, so a damaged value, or one sealed with another key, still counts as
// protected.
bool isProtectedSecret(const QString &text)
{
    return text.startsWith(QLatin1String(valuePrefix));
}

bool unprotectSecret(const QString &protectedText, QString *secret, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QLatin1String prefix(valuePrefix);
    if (!protectedText.startsWith(prefix))
        return fail(QStringLiteral("not a protected value"));
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        protectedText.mid(prefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Exactly 28 bytes is valid and stands for an empty secret; anything shorter would make the
    // ciphertext length below negative.
    if (!decoded || decoded.decoded.size() < nonceSize + tagSize)
        return fail(QStringLiteral("the protected value is damaged"));
    QByteArray key;
    QString keyError;
    if (!userKey(false, &key, &keyError))
        return fail(QStringLiteral("no key to open it: ") + keyError);

    const QByteArray &data = decoded.decoded;
    const QByteArray nonce = data.left(nonceSize);
    const QByteArray cipher = data.mid(nonceSize, data.size() - nonceSize - tagSize);
    // Not const, because EVP_CIPHER_CTX_ctrl takes a plain void pointer even when it only reads
    // the tag.
    QByteArray tag = data.right(tagSize);
    const QByteArray aad(associatedData);
    QByteArray plain(cipher.size(), '\0');
    CipherContext ctx;
    int length = 0;
    int finalLength = 0;
    // The tag must be set before the final call, which does the comparing. Until that call
    // succeeds the bytes in plain are unverified, so *secret is written only afterwards and keeps
    // its old value on failure.
    const bool ok = ctx.context && EVP_DecryptInit_ex(ctx.context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.context, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.context, nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1
        && EVP_DecryptUpdate(ctx.context, nullptr, &length, bytesOf(aad), aad.size()) == 1
        && EVP_DecryptUpdate(ctx.context, bytesOf(plain), &length, bytesOf(cipher), cipher.size()) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.context, EVP_CTRL_GCM_SET_TAG, tagSize, bytesOf(tag)) == 1
        && EVP_DecryptFinal_ex(ctx.context, bytesOf(plain) + length, &finalLength) == 1;
    if (!ok)
        return fail(QStringLiteral("it does not open with this user's key (another key, or altered)"));
    *secret = QString::fromUtf8(plain);
    return true;
}

} // namespace mirabold::platform
