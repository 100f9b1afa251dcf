#pragma once

#include <QDataStream>
#include <QString>

namespace mirabold::core::records {

// Checked reads for the stored transfer list. A damaged or foreign file must
// not make the reader allocate without bound or run past the end: a length
// or count that cannot fit in what is left of the device turns the stream's
// status to ReadCorruptData, and every later read then fails as well.

// A QString as QDataStream writes it, at most maxBytes of UTF-16.
bool readText(QDataStream &in, QString &text, quint32 maxBytes = 16 * 1024 * 1024);

// A count of entries that each take at least minBytesEach in the stream.
bool checkCount(QDataStream &in, qint64 count, qint64 minBytesEach);

} // namespace mirabold::core::records
