/*
 * Packs a picked folder into a zip archive through a helper whose signals move the entry from
 * waiting to compressing and on to finished or failed. The stage handlers first record the new
 * state in members and then redraw the row with showStage, so the entry keeps its state even while
 * no table shows it. fillRow both draws the row and starts the packing.
 */
#include "selectedfoldermodel.h"

#include "app/configuration.h"
#include "app/formatting.h"
#include "zip/zipcompressionhelper.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QTableWidget>

namespace mirabold::ui::models {

namespace {

const QColor failureColour(232, 0, 25);

} // namespace

SelectedFolderModel::SelectedFolderModel(const QString &path)
    : AbstractSelectedEntryModel(path)
    , m_helper(std::make_unique<zip::ZipCompressionHelper>())
{
    // Not empty, so that the table takes it before its size is known.
    setSize(1);
    setReady(false);
    // Set before packing can start; handleCompressionFinished later passes on the helper's own
    // value, so that digests and chunk size belong together.
    m_helper->setDigestChunkSize(Configuration::instance()->chunkSize());
    connect(m_helper.get(), &zip::ZipCompressionHelper::compressingStarted, this,
            &SelectedFolderModel::handleCompressionStarted);
    connect(m_helper.get(), &zip::ZipCompressionHelper::progressChanged, this,
            &SelectedFolderModel::handleCompressionProgress);
    connect(m_helper.get(), &zip::ZipCompressionHelper::compressingFinished, this,
            &SelectedFolderModel::handleCompressionFinished);
    connect(m_helper.get(), &zip::ZipCompressionHelper::compressingFailed, this,
            &SelectedFolderModel::handleCompressionFailed);
}

SelectedFolderModel::~SelectedFolderModel()
{
    // Stops a running compression and deletes the archive, whole or partial,
    // unless a transfer owns it now.
    if (!m_released)
        m_helper->abort();
}

void SelectedFolderModel::releaseUploadFile()
{
    m_released = true;
}

void SelectedFolderModel::fillRow(QTableWidget *table)
{
    attachTo(table);
    addReadOnlyCell(table, 0, path() + QStringLiteral(" (Directory)"), Qt::AlignLeft);
    addReadOnlyCell(table, 1, QString(), Qt::AlignHCenter);
    showStage();
    // The stage stays Waiting until compressingStarted is handled, so the stage alone would let a
    // refill in that gap start the packing twice.
    if (m_stage == Stage::Waiting && !m_helper->isRunning() && m_helper->archivePath().isEmpty())
        m_helper->compressDirectory(path());
}

void SelectedFolderModel::showStage()
{
    QTableWidget *table = this->table();
    if (!table)
        return;
    switch (m_stage) {
    case Stage::Waiting:
    case Stage::Compressing: {
        setSizeText(m_stage == Stage::Waiting ? QStringLiteral("Analysis...") : QStringLiteral("Compression..."));
        // The table owns the bar and deletes it with the row, which clears the QPointer; a
        // refilled row therefore gets a new bar, set to m_progress.
        if (!m_progressBar) {
            auto *bar = new QProgressBar;
            bar->setRange(0, 100);
            bar->setTextVisible(false);
            if (row() % 2 == 0)
                bar->setStyleSheet(QStringLiteral("background-color:rgb(237, 241, 255)"));
            table->setCellWidget(row(), 2, bar);
            m_progressBar = bar;
        }
        m_progressBar->setValue(m_progress);
        break;
    }
    case Stage::Finished:
        setSizeText(formatSize(size()));
        // A cell widget lies over the cell's item and would hide the text written next.
        if (m_progressBar)
            table->removeCellWidget(row(), 2);
        addDescriptionCell(table);
        break;
    case Stage::Failed:
        setSizeText(QStringLiteral("-"));
        if (m_progressBar)
            table->removeCellWidget(row(), 2);
        addReadOnlyCell(table, 2, m_failure, Qt::AlignLeft);
        if (QTableWidgetItem *cell = table->item(row(), 2)) {
            cell->setForeground(failureColour);
            cell->setToolTip(m_failure);
        }
        break;
    }
}

void SelectedFolderModel::setSizeText(const QString &text)
{
    if (QTableWidget *table = this->table()) {
        if (QTableWidgetItem *cell = table->item(row(), 1))
            cell->setText(text);
    }
}

void SelectedFolderModel::handleCompressionStarted()
{
    m_stage = Stage::Compressing;
    showStage();
}

void SelectedFolderModel::handleCompressionProgress(int progress)
{
    // Kept even without a bar, so that the next one starts from it; a report of 104 becomes 100.
    m_progress = qBound(0, progress, 100);
    if (m_progressBar)
        m_progressBar->setValue(m_progress);
}

void SelectedFolderModel::handleCompressionFinished()
{
    m_progress = 100;
    m_stage = Stage::Finished;
    setReady(true);
    setUploadPath(m_helper->archivePath());
    setUploadDigests(m_helper->archiveMd5(), m_helper->digestChunkSize(), m_helper->archiveChunkDigests());
    // Replaces the placeholder of 1 and must come before showStage, which prints size().
    setSize(QFileInfo(m_helper->archivePath()).size());
    showStage();
    emit itemChanged();
}

void SelectedFolderModel::handleCompressionFailed(const QString &reason)
{
    // The entry stays not ready, and as the stage is no longer Waiting, a refill shows the reason
    // again instead of packing anew.
    m_stage = Stage::Failed;
    m_failure = reason;
    showStage();
    emit itemChanged();
}

} // namespace mirabold::ui::models
