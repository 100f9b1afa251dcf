#pragma once

#include <QByteArray>
#include <QString>

namespace mirabold::md5 {

// Digest texts are 32 lower-case hex digits; the empty text means "no digest".

QString md5OfBytes(const QByteArray &data);

// Digest of the file's contents, read in large blocks on the caller's thread;
// empty when the file cannot be opened or a read fails.
QString md5OfFile(const QString &path);

} // namespace mirabold::md5
