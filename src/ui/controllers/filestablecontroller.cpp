/*
 * Turns changes of the file table into a check of the selection's totals, and button presses into
 * new entries, removals or the final action. Each table change disables the action button and
 * either shows a failure, waits for entries to become ready, or emits checkStateWithAPI. The
 * receiver answers through onSuccessfulAPIChecking, which enables the button, or
 * onErrorAPIChecking, which leaves it as it is and shows the reason. The flag m_errorShown records
 * whether an error is on display, and resetState depends on it.
 */
#include "filestablecontroller.h"

#include "app/formatting.h"
#include "core/records/filescollectioninfo.h"
#include "ui/models/abstractselectedentrymodel.h"
#include "ui/models/selectedfilemodel.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/views/selectedfiletablewidget.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace mirabold::ui::controllers {

using core::records::FilesCollectionInfo;
using models::AbstractSelectedEntryModel;

FilesTableController::FilesTableController(views::SelectedFileTableWidget *table, QPushButton *addFilesButton,
                                           QPushButton *addFolderButton, QPushButton *removeButton,
                                           QPushButton *actionButton, QLabel *warningLabel, QLabel *statusLabel,
                                           QLabel *totalLabel, const QString &title, const QString &verb,
                                           QObject *parent)
    : QObject(parent)
    , m_table(table)
    , m_addFilesButton(addFilesButton)
    , m_addFolderButton(addFolderButton)
    , m_removeButton(removeButton)
    , m_actionButton(actionButton)
    , m_warningLabel(warningLabel)
    , m_statusLabel(statusLabel)
    , m_totalLabel(totalLabel)
    , m_title(title)
    , m_verb(verb)
{
    m_warningLabel->hide();
    m_statusLabel->hide();
    connect(m_table, &views::SelectedFileTableWidget::modelChanged, this, &FilesTableController::onFilesModelChanged);
    connect(m_addFilesButton, &QPushButton::clicked, this, &FilesTableController::onAddFileButtonClicked);
    connect(m_addFolderButton, &QPushButton::clicked, this, &FilesTableController::onAddFolderButtonClicked);
    connect(m_removeButton, &QPushButton::clicked, this, &FilesTableController::onRemoveFileButtonClicked);
    connect(m_actionButton, &QPushButton::clicked, this, &FilesTableController::onActionButtonClicked);
}

FilesTableController::~FilesTableController() = default;

// The error flag is dropped first and set again only for ErrorState, so it follows the state
// shown. The message is used only by ErrorState; CheckingState builds its own text from the row
// count and the verb, for example "Checking whether you can send these files..." for three rows
// and "send".
void FilesTableController::setTransferCheckingState(TransferCheckingState state, const QString &message)
{
    m_errorShown = false;
    switch (state) {
    case CheckingState:
        m_statusLabel->setText(m_table->rowCount() > 1
                                   ? QStringLiteral("Checking whether you can %1 these files...").arg(m_verb)
                                   : QStringLiteral("Checking whether you can %1 this file...").arg(m_verb));
        m_statusLabel->show();
        m_warningLabel->hide();
        break;
    case ErrorState:
        m_statusLabel->setText(message);
        m_statusLabel->show();
        m_warningLabel->show();
        m_errorShown = true;
        break;
    case IdleState:
        m_statusLabel->hide();
        m_warningLabel->hide();
        break;
    }
}

void FilesTableController::enableActionWhenFilled()
{
    m_actionButton->setEnabled(m_table->rowCount() > 0);
}

void FilesTableController::onSuccessfulAPIChecking()
{
    m_errorShown = false;
    m_statusLabel->hide();
    m_warningLabel->hide();
    enableActionWhenFilled();
}

void FilesTableController::onErrorAPIChecking(const QString &error)
{
    setTransferCheckingState(ErrorState, error);
}

// Takes back a shown error only. While a check is running the flag is false, so this returns early
// and cannot enable the action button before the answer.
void FilesTableController::resetState()
{
    if (!m_errorShown)
        return;
    m_errorShown = false;
    m_statusLabel->hide();
    m_warningLabel->hide();
    enableActionWhenFilled();
}

void FilesTableController::onFilesModelChanged()
{
    const QList<AbstractSelectedEntryModel *> entries = m_table->entries();
    m_removeButton->setEnabled(!entries.isEmpty());
    // Any earlier approval was for the previous selection, so the button is disabled before the
    // branches below, including those that return early.
    m_actionButton->setEnabled(false);

    // A folder that cannot be packed never becomes ready: say why instead
    // of checking for ever.
    if (const AbstractSelectedEntryModel *failed = m_table->failedEntry()) {
        setTransferCheckingState(ErrorState, failed->failure());
        return;
    }
    if (!m_table->allReady()) {
        setTransferCheckingState(CheckingState, QString());
        return;
    }
    qint64 total = 0;
    for (const AbstractSelectedEntryModel *entry : entries)
        total += entry->size();
    if (entries.isEmpty()) {
        m_errorShown = false;
        m_statusLabel->hide();
        m_warningLabel->hide();
        m_totalLabel->hide();
        return;
    }
    // The checking text is set before the signal because a directly connected receiver may answer
    // during it; set afterwards, it would cover that answer.
    setTransferCheckingState(CheckingState, QString());
    // Replacing the object destroys the previous totals, so a receiver must not keep the pointer.
    // Two entries of 1000 and 2000 bytes give a total of 3000 and a count of 2; a folder counts as
    // one entry.
    m_checkedTotals = std::make_unique<FilesCollectionInfo>(total, int(entries.size()));
    emit checkStateWithAPI(m_checkedTotals.get());
    m_totalLabel->setText(QStringLiteral("Total: %1 file(s), %2").arg(entries.size()).arg(formatSize(total)));
    m_totalLabel->show();
}

QStringList FilesTableController::chooseFiles()
{
    return QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Select files..."), QDir::homePath(),
                                         tr("All Files (*.*)"));
}

QString FilesTableController::chooseFolder()
{
    // With this option a chosen symbolic link keeps its own path instead of being replaced by its
    // target. A cancelled dialog gives an empty string.
    return QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select directory..."), QDir::homePath(),
                                             QFileDialog::DontResolveSymlinks);
}

void FilesTableController::onAddFileButtonClicked()
{
    const QStringList paths = chooseFiles();
    QList<AbstractSelectedEntryModel *> entries;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        // A path that names a directory gets the folder model, even though it came from the file
        // dialog.
        if (QFileInfo(path).isDir())
            entries.append(new models::SelectedFolderModel(path));
        else
            entries.append(new models::SelectedFileModel(path));
    }
    m_table->addEntries(entries);
}

void FilesTableController::onAddFolderButtonClicked()
{
    const QString path = chooseFolder();
    if (path.isEmpty())
        return;
    auto *entry = new models::SelectedFolderModel(path);
    m_table->addEntry(entry);
    // The search compares pointers, so an equal folder already in the table does not count as this
    // entry having been taken.
    if (!m_table->entries().contains(entry))
        delete entry; // refused: a duplicate
}

void FilesTableController::onRemoveFileButtonClicked()
{
    if (!m_table->removeSelected())
        QMessageBox::information(nullptr, m_title,
                                 QStringLiteral("Nothing selected. Please click a row you want to select."),
                                 QMessageBox::Ok);
}

// The table is examined again here because resetState enables the button for any filled table,
// even one with a failed entry. The failure is tested before readiness, since a failed entry never
// becomes ready and a request to wait would mislead the user.
void FilesTableController::onActionButtonClicked()
{
    if (m_table->rowCount() == 0) {
        QMessageBox::information(nullptr, m_title, QStringLiteral("No files to %1...").arg(m_verb), QMessageBox::Ok);
        return;
    }
    if (const AbstractSelectedEntryModel *failed = m_table->failedEntry()) {
        QMessageBox::information(nullptr, m_title, failed->failure(), QMessageBox::Ok);
        return;
    }
    if (!m_table->allReady()) {
        QMessageBox::information(nullptr, m_title, QStringLiteral("Files are not compressed yet. Please wait."),
                                 QMessageBox::Ok);
        return;
    }
    emit executeAction();
}

} // namespace mirabold::ui::controllers
