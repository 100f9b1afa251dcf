/*
 * Sends the form's mail in steps joined by signals and request ids. The file table asks for a
 * check of the selection or for its action, and each request leaves in a member the id the service
 * returned. onApiResultAvailable compares every incoming answer with those two ids, then either
 * reports to the table or, once the recipients have passed, runs sendFiles. That method also needs
 * the plan from the local data cache; without one it builds no transfer and leaves the form filled
 * in.
 */
#include "sendfilesformcontroller.h"

#include "core/api/commands/abstractapicommandresult.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/plan.h"
#include "core/records/transferfile.h"
#include "ui/controllers/filestablecontroller.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/models/abstractselectedentrymodel.h"
#include "ui/models/mailtransferitem.h"
#include "ui/views/transferinfowidget.h"
#include "ui/views/uploadingstablewidget.h"
#include "ui_mainwindow.h"

#include <QMessageBox>

namespace mirabold::ui::controllers {

using core::api::commands::AbstractApiCommandResult;
using core::records::TransferFile;
using models::AbstractSelectedEntryModel;
using models::AbstractTransferItem;

namespace {

// The plan whose sends carry a password, an expiry and a download limit.
constexpr int protectedSendsPlanId = 10;

} // namespace

SendFilesFormController::SendFilesFormController(Ui::MainWindow *form, QObject *parent)
    : QObject(parent)
    , m_service(core::MiraboldService::instance())
    , m_localData(helpers::LocalDataStorage::instance())
    , m_form(form)
    , m_filesTable(new FilesTableController(form->sendFilesTable, form->addSendFileButton, form->addSendFolderButton,
                                            form->removeSendButton, form->sendFilesButton, form->sendWarningLabel,
                                            form->checkingUserCanSendFilesLabel, form->sendFilesTotalSizeLabel,
                                            QStringLiteral("Mirabold"), QStringLiteral("send"), this))
{
    connect(m_filesTable, &FilesTableController::checkStateWithAPI, this, &SendFilesFormController::checkStateWithAPI);
    connect(m_filesTable, &FilesTableController::executeAction, this,
            &SendFilesFormController::onActionExecuteRequested);
    // The service is shared, so this signal also brings answers to queries started elsewhere, such
    // as those of the local data cache. The slot has to sort them by id.
    connect(m_service, &core::MiraboldService::apiResultAvailable, this,
            &SendFilesFormController::onApiResultAvailable);
    // textChanged fires for changes made by code as well as by typing, so clearing a filled
    // recipient field also runs resetState.
    connect(form->mailReceiverEdit, &QLineEdit::textChanged, this, &SendFilesFormController::resetState);
}

SendFilesFormController::~SendFilesFormController() = default;

void SendFilesFormController::checkStateWithAPI(core::records::FilesCollectionInfo *info)
{
    // A newer check overwrites the id of the one before. If check 7 is followed by check 8, the
    // answer to 7 matches nothing and cannot set the table's state for an outdated selection.
    m_isAbleRequest = m_service->isAbleToSend(info);
}

void SendFilesFormController::resetState()
{
    m_filesTable->resetState();
}

void SendFilesFormController::onActionExecuteRequested()
{
    const QString recipients = m_form->mailReceiverEdit->text();
    // An empty field is answered here without asking the service, and before the button is
    // disabled, so the user can correct it and press again.
    if (recipients.isEmpty()) {
        m_filesTable->onErrorAPIChecking(QStringLiteral("Please check email field!"));
        return;
    }
    // Disabled while the recipients are being checked, so that a second press cannot start another
    // send. onApiResultAvailable enables it again when the answer comes.
    m_filesTable->actionButton()->setEnabled(false);
    m_emailCheckRequest = m_service->checkEmail(recipients);
}

void SendFilesFormController::onApiResultAvailable(int command_id, AbstractApiCommandResult *result)
{
    // Ids are positive: a refused call (-1) or none yet (0) matches nothing.
    if (!result || command_id <= 0)
        return;
    const bool emailCheck = command_id == m_emailCheckRequest;
    const bool isAbleCheck = command_id == m_isAbleRequest;
    if (!emailCheck && !isAbleCheck)
        return;
    // An empty answer counts as a failure, like an error. The button is given back only for the
    // recipient check, since that is the request which disabled it.
    if (result->hasError() || result->isEmptyAnswer()) {
        m_filesTable->onErrorAPIChecking(result->fullErrorText());
        if (emailCheck)
            m_filesTable->actionButton()->setEnabled(true);
        return;
    }
    if (isAbleCheck)
        m_filesTable->onSuccessfulAPIChecking();
    if (emailCheck) {
        // Enabled before sendFiles runs, because that method can return early when no plan is held
        // and the user must then be able to try again.
        m_filesTable->actionButton()->setEnabled(true);
        sendFiles();
    }
}

void SendFilesFormController::sendFiles()
{
    // A miss returns null and also starts a plan query, so a later attempt can succeed once the
    // answer has arrived.
    const std::shared_ptr<const core::records::Plan> plan = m_localData->plan();
    if (!plan) {
        const QString text = QStringLiteral("Service is not available. Error detect current plan.");
        // Explains the missing plan: the details are shown only if the latest plan answer was an
        // error. With no answer yet, the plain warning appears.
        const auto failure = m_localData->planResult();
        if (failure && failure->hasError()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Mirabold"), text, QMessageBox::Ok);
            box.setDetailedText(failure->errorMessages().join(QStringLiteral(", ")));
            box.exec();
        } else {
            QMessageBox::warning(nullptr, QStringLiteral("Mirabold"), text, QMessageBox::Ok);
        }
        return;
    }

    auto *context = new core::MailContext(m_form->mailReceiverEdit->text(), m_form->mailSubjectEdit->text(),
                                          m_form->mailMessageText->toPlainText());
    // Under any other plan id the three protection fields are not read, whatever they contain.
    if (plan->id() == protectedSendsPlanId) {
        context->setPassword(m_form->passwordEdit1->text());
        context->setExpireDays(m_form->expireInSpinBox->value());
        context->setMaxDownloads(m_form->maxDownloadsSpinBox->value());
    }
    auto *transfer = new models::MailTransferItem(context);
    const QList<AbstractSelectedEntryModel *> entries = m_form->sendFilesTable->entries();
    for (AbstractSelectedEntryModel *entry : entries) {
        TransferFile *file = entry->makeTransferFile();
        // A folder's archive now belongs to the transfer, which deletes it
        // once delivered.
        transfer->addFile(file, entry->isFolder());
        entry->releaseUploadFile();
    }
    // Connected before the transfer is handed to the table, so that a signal it emits while being
    // added is forwarded too.
    connect(transfer, &AbstractTransferItem::UploadingError, this, &SendFilesFormController::SendFilesError);
    connect(transfer, &AbstractTransferItem::stateChanged, this, &SendFilesFormController::ModelStateChanged);
    m_form->uploadingTable->addTransfer(transfer);
    m_form->currentTransferBar->setTransfer(transfer);
    m_form->actionTransfers_log->setEnabled(true);
    m_form->tranfersListWrapper->setEnabled(true);

    // The transfer needs nothing more of the entries.
    m_form->sendFilesTable->clearAll(false);
    m_form->mailMessageText->clear();
    m_form->mailReceiverEdit->clear();
    m_form->mailSubjectEdit->clear();
    // Emitted last: listeners find the transfer in the list and the form already cleared.
    emit filesSendSuccessful();
}

// Empties the form without sending. Password, expiry and download limit keep their values, as they
// do after a send.
void SendFilesFormController::clearForm()
{
    m_form->sendFilesTable->clearAll(false);
    m_form->mailMessageText->clear();
    m_form->mailReceiverEdit->clear();
    m_form->mailSubjectEdit->clear();
}

} // namespace mirabold::ui::controllers
