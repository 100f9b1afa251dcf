#include "zipcompressionhelper.h"

#include "app/logger.h"
#include "app/platform/platform.h"
#include "app/threadsync.h"
#include "md5/growingfiledigester.h"
#include "zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdio>

namespace mirabold::zip {

namespace {

void printLine(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputs("\n\n", stdout);
    std::fflush(stdout);
}

} // namespace

// A report of the worker, delivered on the thread the helper belongs to.
struct ZipCompressionHelper::Report final : public QEvent
{
    Report(Kind kind, const QString &reason)
        : QEvent(eventType())
        , kind(kind)
        , reason(reason)
    { }

    static QEvent::Type eventType()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }

    Kind kind;
    QString reason; // of a failure
};

ZipCompressionHelper::ZipCompressionHelper()
    : m_zip(std::make_unique<Zip>())
{
    connect(m_zip.get(), &Zip::entryAdded, this, &ZipCompressionHelper::entryAdded);
    connect(this, &ZipCompressionHelper::compressionAborted, m_zip.get(), &Zip::abortCompression);
}

ZipCompressionHelper::~ZipCompressionHelper()
{
    if (isRunning()) {
        m_aborted.store(true);
        m_zip->abortCompression();
        wait();
    }
    threadsync::takeOver(this);
}

void ZipCompressionHelper::compressDirectory(const QString &path)
{
    m_sourceFolder = path;
    while (m_sourceFolder.size() > 1 && m_sourceFolder.endsWith(QLatin1Char('/')))
        m_sourceFolder.chop(1);
    const QString name = m_sourceFolder.mid(m_sourceFolder.lastIndexOf(QLatin1Char('/')) + 1);

    // The shared temporary directory would let other users read the archive
    // or plant a link at its predictable name; the private one does not.
    // Creating the file here, exclusively, claims the name before the next
    // helper looks for a free one.
    const QString directory = platform::privateTempDirectory(&m_reserveError);
    if (!directory.isEmpty()) {
        const QString base = directory + QLatin1Char('/') + name + QLatin1String("_directory");
        for (int n = 0; n < 100000; ++n) {
            m_archivePath = n == 0 ? QStringLiteral("%1.zip").arg(base) : QStringLiteral("%1_%2.zip").arg(base).arg(n);
            QFile file;
            bool existed = false;
            if (platform::openFileForWriting(&file, m_archivePath, true, &existed, &m_reserveError)) {
                file.close();
                m_reserved = true;
                break;
            }
            if (!existed)
                break;
        }
    }
    m_archiveMd5.clear();
    m_archiveChunkDigests.clear();
    m_totalEntries.store(0);
    m_entriesAdded = 0;
    m_lastPercentage = 0;
    start(QThread::InheritPriority);
}

void ZipCompressionHelper::abort()
{
    m_aborted.store(true);
    if (!m_finished.load())
        emit compressionAborted();
    else
        discardArchive();
}

void ZipCompressionHelper::entryAdded()
{
    if (m_aborted.load())
        return;
    ++m_entriesAdded;
    const int total = m_totalEntries.load();
    if (total <= 0)
        return;
    const int percentage = qMin(100, static_cast<int>(static_cast<float>(m_entriesAdded) * 100.0f / total));
    if (percentage > m_lastPercentage) {
        m_lastPercentage = percentage;
        emit progressChanged(percentage);
    }
}

void ZipCompressionHelper::run()
{
    m_totalEntries.store(countEntries(m_sourceFolder));
    if (!m_aborted.load()) {
        post(Started);
        QString reason;
        if (writeArchive(&reason)) {
            post(Finished);
        } else {
            discardArchive();
            post(Failed, reason);
        }
    }
    // Paired with abort(): each side sets its own flag before reading the
    // other's, so at least one of them sees both and deletes the archive.
    m_finished.store(true);
    if (m_aborted.load())
        discardArchive();
    threadsync::handOver(this);
}

void ZipCompressionHelper::post(Kind kind, const QString &reason)
{
    // The report is made before the hand-over, so that the race checks see
    // all of it written before the GUI thread reads it.
    auto *report = new Report(kind, reason);
    threadsync::handOver(this);
    QCoreApplication::postEvent(this, report);
}

bool ZipCompressionHelper::event(QEvent *event)
{
    // Before the event is read at all: it may be a report of the worker.
    threadsync::takeOver(this);
    if (event->type() != Report::eventType())
        return QThread::event(event);
    const auto *report = static_cast<const Report *>(event);
    if (m_aborted.load())
        return true;
    switch (report->kind) {
    case Started:
        emit compressingStarted();
        break;
    case Finished:
        emit compressingFinished();
        break;
    case Failed:
        Logger::instance()->error(QStringLiteral("ZipCompressionHelper::%1").arg(report->reason));
        emit compressingFailed(report->reason);
        break;
    }
    return true;
}

int ZipCompressionHelper::countEntries(const QString &path) const
{
    int count = 0;
    QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    while (it.hasNext() && !m_aborted.load()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        count += 1;
        if (info.isDir())
            count += countEntries(info.canonicalFilePath());
    }
    return count;
}

bool ZipCompressionHelper::writeArchive(QString *reason)
{
    const auto failure = [&](const QString &line, const QString &detail) {
        printLine(line);
        *reason = detail.isEmpty() ? line : QStringLiteral("%1 (%2)").arg(line, detail);
        return false;
    };

    if (!QFileInfo(m_sourceFolder).isDir())
        return failure(QStringLiteral("Directory does not exist."), m_sourceFolder);
    if (!m_reserved) {
        return failure(QLatin1String("Unable to create archive: ") + Zip::errorDescription(Zip::OpenFailed),
                       m_reserveError);
    }
    Zip::ErrorCode code = m_zip->beginArchive(m_archivePath, true);
    if (code != Zip::Ok)
        return failure(QLatin1String("Unable to create archive: ") + Zip::errorDescription(code), m_zip->errorDetail());

    // Follows the writer on a thread of its own, so that the digests are
    // ready with the archive. Without them the transfer hashes the archive.
    std::unique_ptr<md5::GrowingFileDigester> digester;
    if (m_digestChunkSize > 0) {
        digester = std::make_unique<md5::GrowingFileDigester>(m_digestChunkSize);
        if (digester->start(m_archivePath))
            m_zip->setFinalBytesObserver([follower = digester.get()](qint64 bytes) { follower->advance(bytes); });
        else
            digester.reset();
    }
    // Before the digester goes.
    const auto unobserve = qScopeGuard([this] { m_zip->setFinalBytesObserver(nullptr); });

    code = m_zip->addFolder(m_sourceFolder);
    if (code != Zip::Ok) {
        const QString detail = m_zip->errorDetail();
        m_zip->finishArchive();
        return failure(QLatin1String("Unable to add directory: ") + Zip::errorDescription(code), detail);
    }
    code = m_zip->finishArchive();
    if (code != Zip::Ok) {
        return failure(QLatin1String("Unable to close the archive: ") + Zip::errorDescription(code),
                       m_zip->errorDetail());
    }
    if (digester && !m_aborted.load() && digester->finish()) {
        m_archiveMd5 = digester->md5();
        m_archiveChunkDigests = digester->chunkDigests();
    }
    return true;
}

void ZipCompressionHelper::discardArchive()
{
    if (m_reserved && !m_discarded.exchange(true))
        QFile::remove(m_archivePath);
}

} // namespace mirabold::zip
