#include "md5.h"

#include "md5state.h"

#include <QFile>

#include <memory>

namespace mirabold::md5 {

QString md5OfBytes(const QByteArray &data)
{
    Md5State state;
    state.addData(data.constData(), data.size());
    return state.finish();
}

QString md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    constexpr qint64 blockSize = 20000000;
    const std::unique_ptr<char[]> block(new char[blockSize]);
    Md5State state;
    for (;;) {
        const qint64 read = file.read(block.get(), blockSize);
        // A failed read would leave the digest of a prefix, which the service
        // would take for the digest of the whole file.
        if (read < 0)
            return {};
        if (read == 0)
            break;
        state.addData(block.get(), read);
    }
    return state.finish();
}

} // namespace mirabold::md5
