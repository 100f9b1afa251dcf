/*
 * Forwards the archive calls to ZipPrivate, which does the work, and adds the error texts and the
 * abort flag. The flag is the one piece of archive state kept here: abortCompression sets it, and
 * ZipPrivate is given it at construction.
 */
#include "zip.h"

#include "zipprivate.h"

Zip::Zip()
    : m_d(std::make_unique<ZipPrivate>(this, m_aborted))
{ }

Zip::~Zip()
{
    // The result is dropped here; a caller that needs to know of a failed close calls
    // finishArchive itself.
    m_d->finishArchive();
}

Zip::ErrorCode Zip::beginArchive(const QString &path, bool replace)
{
    return m_d->beginArchive(path, replace);
}

Zip::ErrorCode Zip::addFolder(const QString &path)
{
    return m_d->addFolder(path);
}

Zip::ErrorCode Zip::finishArchive()
{
    return m_d->finishArchive();
}

QString Zip::errorDescription(int code)
{
    switch (code) {
    case Ok:
        return tr("ZIP operation completed successfully.");
    case ZlibNotAvailable:
        return tr("Failed to initialize or load zlib library.");
    case ZlibError:
        return tr("zlib library error.");
    case FileExists:
        return tr("Unknown error.");
    case OpenFailed:
        return tr("Unable to create or open file.");
    case NoOpenArchive:
        return tr("No archive has been created yet.");
    case FileNotFound:
        return tr("File or directory does not exist.");
    case ReadFailed:
        return tr("File read error.");
    case WriteFailed:
        return tr("File write error.");
    case SeekFailed:
        return tr("File seek error.");
    default:
        return tr("Unknown error.");
    }
}

QString Zip::errorDetail() const
{
    return m_d->errorDetail();
}

void Zip::setFinalBytesObserver(FinalBytesObserver observer)
{
    m_d->setFinalBytesObserver(std::move(observer));
}

void Zip::setLeadingGapForTesting(qint64 bytes)
{
    m_d->setLeadingGap(bytes);
}

void Zip::abortCompression()
{
    // Returns at once without waiting for the writer; atomic, as ZipCompressionHelper calls it
    // while its worker thread may be inside addFolder.
    m_aborted.store(true);
}
