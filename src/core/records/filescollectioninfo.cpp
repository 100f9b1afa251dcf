#include "filescollectioninfo.h"

#include "transferfile.h"

namespace mirabold::core::records {

FilesCollectionInfo::FilesCollectionInfo(const QList<TransferFile *> &files)
    : m_files(files)
{
    for (const TransferFile *file : files)
        m_totalSize += file->size();
}

FilesCollectionInfo::FilesCollectionInfo(qint64 totalSize, int count)
    : m_totalSize(totalSize)
    , m_count(count)
{ }

int FilesCollectionInfo::count() const
{
    return m_count == 0 ? m_files.size() : m_count;
}

TransferFile *FilesCollectionInfo::fileById(int id) const
{
    for (TransferFile *file : m_files) {
        if (file->id() == id)
            return file;
    }
    return nullptr;
}

} // namespace mirabold::core::records
