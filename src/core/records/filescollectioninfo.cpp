/*
 * Adds up the sizes and indexes the files by id once, at construction; later changes to a file
 * don't reach either. The pointers must not be null.
 */
#include "filescollectioninfo.h"

#include "transferfile.h"

namespace mirabold::core::records {

FilesCollectionInfo::FilesCollectionInfo(const QList<TransferFile *> &files)
    : m_files(files)
{
    m_byId.reserve(files.size());
    for (TransferFile *file : files) {
        m_totalSize += file->size();
        if (!m_byId.contains(file->id()))
            m_byId.insert(file->id(), file);
    }
}

FilesCollectionInfo::FilesCollectionInfo(qint64 totalSize, int count)
    : m_totalSize(totalSize)
    , m_count(count)
{ }

int FilesCollectionInfo::count() const
{
    // A given count of 0 can't be told from none.
    return m_count == 0 ? m_files.size() : m_count;
}

} // namespace mirabold::core::records
