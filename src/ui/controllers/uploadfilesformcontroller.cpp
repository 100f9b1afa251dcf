/*
 * Uploads the selected files to a storage folder, with one service check on the way. The file
 * table asks for that check, and the answer is recognised by the id kept in m_isAbleRequest and
 * passed back to the table. The table's action then needs only a chosen folder: uploadFiles runs
 * straight away, with no further query. The folder comes either from setStorageFolder or from the
 * user's pick in changeStorageFolder, and both store it before showFolder reads its name.
 */
#include "uploadfilesformcontroller.h"

#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/folder.h"
#include "core/records/transferfile.h"
#include "core/storagecontext.h"
#include "ui/controllers/filestablecontroller.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/models/abstractselectedentrymodel.h"
#include "ui/models/storagetransferitem.h"
#include "ui/views/selectfolderdialog.h"
#include "ui/views/transferinfowidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "ui_mainwindow.h"

#include <QMessageBox>

namespace mirabold::ui::controllers {

using core::api::commands::AbstractApiCommandResult;
using core::records::Folder;
using core::records::TransferFile;
using models::AbstractSelectedEntryModel;
using models::AbstractTransferItem;

UploadFilesFormController::UploadFilesFormController(Ui::MainWindow *form, QObject *parent)
    : QObject(parent)
    , m_service(core::MiraboldService::instance())
    , m_localData(helpers::LocalDataStorage::instance())
    , m_form(form)
    , m_filesTable(new FilesTableController(form->storageFilesTable, form->addStorageFileButton,
                                            form->addStorageFolderButtom, form->removeStorageFileButton,
                                            form->startUploadButton, form->uploadWarningLabel,
                                            form->checkingUserCanUploadLabel, form->uploadFilesTotalSizeLabel,
                                            QStringLiteral("Mirabold"), QStringLiteral("upload"), this))
{
    connect(m_filesTable, &FilesTableController::checkStateWithAPI, this,
            &UploadFilesFormController::checkStateWithAPI);
    connect(m_filesTable, &FilesTableController::executeAction, this,
            &UploadFilesFormController::onActionExecuteRequested);
    // Answers to all users of the shared service arrive here, including those meant for the send
    // form. The slot keeps only its own.
    connect(m_service, &core::MiraboldService::apiResultAvailable, this,
            &UploadFilesFormController::onApiResultAvailable);
    connect(form->changeUploadFolderButton, &QPushButton::clicked, this,
            &UploadFilesFormController::changeStorageFolder);
}

UploadFilesFormController::~UploadFilesFormController() = default;

void UploadFilesFormController::checkStateWithAPI(core::records::FilesCollectionInfo *info)
{
    // Only the newest id is kept, so the answer to an earlier selection is dropped when it arrives
    // late.
    m_isAbleRequest = m_service->isAbleToUpload(info);
}

void UploadFilesFormController::onApiResultAvailable(int command_id, AbstractApiCommandResult *result)
{
    // The test for positive ids comes first because m_isAbleRequest may itself be 0 or -1, and an
    // equal command id must not count as a match then.
    if (!result || command_id <= 0 || command_id != m_isAbleRequest)
        return;
    // An empty answer is treated as an error. No button is touched here, since this controller
    // does not disable one while it waits.
    if (result->hasError() || result->isEmptyAnswer())
        m_filesTable->onErrorAPIChecking(result->fullErrorText());
    else
        m_filesTable->onSuccessfulAPIChecking();
}

// True means only that the dialog was accepted. The folder handed back may still be null, and the
// caller has to test for that.
bool UploadFilesFormController::pickFolder(std::shared_ptr<const Folder> *folder)
{
    views::SelectFolderDialog dialog;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *folder = dialog.selectedFolder();
    return true;
}

void UploadFilesFormController::changeStorageFolder()
{
    // Picked into a local variable, so m_folder stays as it was when the dialog is cancelled or
    // accepted without a folder. Cancelling is silent, while accepting with nothing selected shows
    // a message.
    std::shared_ptr<const Folder> picked;
    if (!pickFolder(&picked))
        return;
    if (!picked) {
        QMessageBox::information(nullptr, QStringLiteral("Mirabold"), QStringLiteral("Folder not selected"),
                                 QMessageBox::Ok);
        return;
    }
    m_folder = picked;
    showFolder();
}

// Replaces the target without asking the user. The shared pointer keeps the record alive here even
// after the local data cache has taken a newer one.
void UploadFilesFormController::setStorageFolder(const std::shared_ptr<const Folder> &folder)
{
    if (!folder) {
        QMessageBox::information(nullptr, QStringLiteral("Mirabold"), QStringLiteral("Service is not aavailable"),
                                 QMessageBox::Ok);
        return;
    }
    m_folder = folder;
    showFolder();
}

// Requires m_folder to be set; both callers assign a folder they have tested for null just before.
void UploadFilesFormController::showFolder()
{
    m_form->folderNameLabel->setText(m_folder->name());
}

void UploadFilesFormController::onActionExecuteRequested()
{
    // uploadFiles dereferences nothing it has checked itself, so this test is what guarantees it a
    // folder.
    if (!m_folder) {
        QMessageBox::information(nullptr, QStringLiteral("Mirabold"), QStringLiteral("Please select folder"),
                                 QMessageBox::Ok);
        return;
    }
    uploadFiles();
}

void UploadFilesFormController::uploadFiles()
{
    auto *transfer = new models::StorageTransferItem(new core::StorageContext(m_folder.get()));
    const QList<AbstractSelectedEntryModel *> entries = m_form->storageFilesTable->entries();
    // For each entry the transfer file is made first, then added to the transfer, and only then
    // does the entry release its upload file. All of this precedes clearAll, which empties the
    // table the entries come from.
    for (AbstractSelectedEntryModel *entry : entries) {
        TransferFile *file = entry->makeTransferFile();
        transfer->addFile(file, entry->isFolder());
        entry->releaseUploadFile();
    }
    // The signals are joined before addTransfer, so that nothing emitted while the transfer is
    // being added is missed.
    connect(transfer, &AbstractTransferItem::UploadingError, this, &UploadFilesFormController::UploadFilesError);
    connect(transfer, &AbstractTransferItem::stateChanged, this, &UploadFilesFormController::ModelStateChanged);
    m_form->uploadingTable->addTransfer(transfer);
    m_form->currentTransferBar->setTransfer(transfer);
    m_form->actionTransfers_log->setEnabled(true);
    m_form->tranfersListWrapper->setEnabled(true);
    m_form->storageFilesTable->clearAll(false);
    // Comes after the table is cleared, so a listener sees the form ready for the next selection.
    emit filesUploadSuccessful();
}

// Leaves m_folder and its label alone; only the file selection goes.
void UploadFilesFormController::clearForm()
{
    m_form->storageFilesTable->clearAll(false);
}

} // namespace mirabold::ui::controllers
