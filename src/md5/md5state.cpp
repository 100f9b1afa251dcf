/*
 * Keeps one libcrypto context that takes MD5 data piece by piece. Finishing ends the digest, and
 * reset() has to come before more data. A libcrypto call that reports failure here ends the
 * program through qFatal().
 */
#include "md5state.h"

#include <openssl/evp.h>

namespace mirabold::md5 {

namespace {

// Without a working digest every announced checksum would be wrong; the
// only ways to get here are out of memory or a libcrypto without MD5.
void requireOk(int result)
{
    if (result != 1)
        qFatal("libcrypto MD5 failed");
}

} // namespace

Md5State::Md5State()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        qFatal("libcrypto MD5 failed");
    requireOk(EVP_DigestInit_ex(m_context, EVP_md5(), nullptr));
}

Md5State::~Md5State()
{
    EVP_MD_CTX_free(m_context);
}

void Md5State::addData(const char *data, qint64 length)
{
    // A negative length must not reach the cast, where it would become a huge size_t.
    if (length > 0)
        requireOk(EVP_DigestUpdate(m_context, data, size_t(length)));
}

QByteArray Md5State::finishBytes()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    requireOk(EVP_DigestFinal_ex(m_context, digest, &length));
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

QByteArray Md5State::peekBytes() const
{
    // Finalizing spends a context, so it is done on a copy and m_context can take more data.
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    if (!copy)
        qFatal("libcrypto MD5 failed");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The outcome is kept until the copy is freed; a failed copy is not finalized.
    const bool ok = EVP_MD_CTX_copy_ex(copy, m_context) == 1 && EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    requireOk(ok ? 1 : 0);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

QString Md5State::finish()
{
    return QString::fromLatin1(finishBytes().toHex());
}

void Md5State::reset()
{
    requireOk(EVP_DigestInit_ex(m_context, EVP_md5(), nullptr));
}

} // namespace mirabold::md5
