#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/types.h>

namespace mirabold::md5 {

// Incremental MD5 on libcrypto, which measured faster here than
// QCryptographicHash; every digest of this library goes through it.
class Md5State final
{
public:
    Md5State();
    ~Md5State();
    Q_DISABLE_COPY_MOVE(Md5State)

    void addData(const char *data, qint64 length);

    // Digest text of everything added; the state is spent afterwards.
    QString finish();
    // The same as the 16 raw digest bytes.
    QByteArray finishBytes();
    // Raw digest of what was added so far; the state goes on unspent.
    QByteArray peekBytes() const;
    // Makes a spent state ready for new data.
    void reset();

private:
    EVP_MD_CTX *m_context;
};

} // namespace mirabold::md5
