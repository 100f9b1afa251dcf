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
    if (length > 0)
        requireOk(EVP_DigestUpdate(m_context, data, size_t(length)));
}

QString Md5State::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    requireOk(EVP_DigestFinal_ex(m_context, digest, &length));
    static const char hexDigits[] = "0123456789abcdef";
    QString text(int(length) * 2, Qt::Uninitialized);
    for (unsigned int i = 0; i < length; ++i) {
        text[int(i) * 2] = QLatin1Char(hexDigits[digest[i] >> 4]);
        text[int(i) * 2 + 1] = QLatin1Char(hexDigits[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace mirabold::md5
