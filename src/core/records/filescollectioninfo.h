#pragma once

#include <QHash>
#include <QList>

namespace mirabold::core::records {

class TransferFile;

// A set of files with its totals: either the files of a transfer, or just a
// total size and a count for a plan check. It never owns the files it lists.
// Files are found by the ids they have when the collection is built.
class FilesCollectionInfo final
{
public:
    FilesCollectionInfo() = default;
    explicit FilesCollectionInfo(const QList<TransferFile *> &files);
    FilesCollectionInfo(qint64 totalSize, int count);

    QList<TransferFile *> files() const { return m_files; }
    qint64 totalSize() const { return m_totalSize; }
    // The given count, or the number of listed files when none was given.
    int count() const;
    // Of files sharing an id, the first listed.
    TransferFile *fileById(int id) const { return m_byId.value(id); }

private:
    QList<TransferFile *> m_files;
    QHash<int, TransferFile *> m_byId; // looked up for every file of every state answer
    qint64 m_totalSize = 0;
    qint32 m_count = 0;
};

} // namespace mirabold::core::records
