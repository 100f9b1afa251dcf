/*
 * Runs the main window and joins its parts: the two forms, the transfer table, the page animation,
 * the local data cache and the configuration. Once configured, it restores the saved transfers,
 * fills its labels from texts kept in the configuration and asks the cache for fresh records;
 * onStorageDataChanged() then updates labels, completer, mail options and upload folder as answers
 * arrive. Files reach the forms through addPath(), from drops or from commands given to the
 * window. The error and model-state handlers share m_connected and report only its changes.
 */
#include "mainwindow.h"

#include "app/configuration.h"
#include "app/logger.h"
#include "app/systemutils.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/records/accountinfo.h"
#include "core/records/contactmodel.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/userinfo.h"
#include "ui/controllers/linktoolbarcontroller.h"
#include "ui/controllers/sendfilesformcontroller.h"
#include "ui/controllers/uploadfilesformcontroller.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/helpers/multiselectcompleter.h"
#include "ui/models/abstracttransferitem.h"
#include "ui/models/selectedfilemodel.h"
#include "ui/models/selectedfoldermodel.h"
#include "ui/models/transferslistmodel.h"
#include "ui/views/aboutdialog.h"
#include "ui/views/addressbookdialog.h"
#include "ui/views/layoutanimationmanager.h"
#include "ui_mainwindow.h"

#include "app/formatting.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>

namespace mirabold::ui::views {

using core::api::commands::AbstractApiCommandResult;

namespace {

// In milliseconds: 15 minutes between automatic refreshes of the cached records.
constexpr int refreshIntervalMs = 900000;
constexpr int interruptedCheckDelayMs = 500;
// Plan id for which the mail options are shown; other plans hide them.
constexpr int protectedSendsPlanId = 10;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_form(std::make_unique<Ui::MainWindow>())
    , m_configuration(Configuration::instance())
    , m_log(Logger::instance())
    , m_localData(helpers::LocalDataStorage::instance())
    , m_refreshTimer(new QTimer(this))
{
    m_form->setupUi(this);
    // The labels draw straight over the welcome panel's background. (They
    // do not claim to paint every pixel: what they leave would be garbage.)
    for (QLabel *label : { m_form->welcomeLabel, m_form->userNameLabel, m_form->planLabel, m_form->planNameLabel,
                           m_form->sendsCountLabel, m_form->storageSizeLabel })
        label->setAttribute(Qt::WA_NoSystemBackground);
    // The link strip hangs over the edge of the welcome block.
    m_form->linkToolbar->raise();
    setAcceptDrops(true);

    // Needs the widgets made by setupUi(), and must exist before the first resizeEvent(), which
    // uses it unchecked.
    m_animation = new LayoutAnimationManager(this, m_form.get());
    m_animation->start();

    connect(m_form->uploadingTable, &UploadingsTableWidget::itemClicked, this,
            &MainWindow::handleCurrentTransferChanged);
    connect(m_form->uploadingTable, &UploadingsTableWidget::itemRemoved, m_form->currentTransferBar,
            &TransferInfoWidget::transferRemoved);
    connect(m_form->currentTransferBar, &TransferInfoWidget::clicked, m_animation,
            &LayoutAnimationManager::onActionTransfersLogTriggered);
    connect(m_form->currentTransferBar, &TransferInfoWidget::showMe, this, &MainWindow::showCurrentTransferInfo);
    connect(m_form->currentTransferBar, &TransferInfoWidget::hideMe, this, &MainWindow::hideCurrentTransferInfo);
    connect(m_form->uploadingTable, &UploadingsTableWidget::totalProgressChanged, m_form->totalProgressLabel,
            &TotalProgressWidget::handleTotalProgressChanged);
    connect(m_form->uploadingTable, &UploadingsTableWidget::noTransfers, this, &MainWindow::handleNoTransfers);
    connect(m_form->uploadingTable, &UploadingsTableWidget::transferFinished, this, &MainWindow::onTransferFinished);
    connect(m_form->totalProgressLabel, &TotalProgressWidget::startAll, m_form->uploadingTable,
            &UploadingsTableWidget::startAll);
    connect(m_form->totalProgressLabel, &TotalProgressWidget::stopAll, m_form->uploadingTable,
            &UploadingsTableWidget::stopAll);
    connect(this, &MainWindow::sizeChanged, m_form->sendFilesTable, &SelectedFileTableWidget::fitColumns);
    connect(this, &MainWindow::sizeChanged, m_form->storageFilesTable, &SelectedFileTableWidget::fitColumns);

    connect(m_refreshTimer, &QTimer::timeout, m_localData, &helpers::LocalDataStorage::fetchAll);
    m_refreshTimer->start(refreshIntervalMs);
    connect(m_localData, &helpers::LocalDataStorage::dataChanged, this, &MainWindow::onStorageDataChanged);

    createControllers();
}

MainWindow::~MainWindow() = default;

// Connects the controllers to the animation, so it has to run after m_animation is created. A
// successful send or upload brings back the menu page.
void MainWindow::createControllers()
{
    m_linkToolbar = new controllers::LinkToolbarController(
        { m_form->linkToolbarHeader, m_form->myAccountLink, m_form->myInboLink, m_form->mySentLink,
          m_form->myStorageLink, m_form->myContactsLink, m_form->linkToolbarFooter },
        this);
    m_sendForm = new controllers::SendFilesFormController(m_form.get(), this);
    connect(m_sendForm, &controllers::SendFilesFormController::filesSendSuccessful, m_animation,
            &LayoutAnimationManager::setMenuState);
    connect(m_sendForm, &controllers::SendFilesFormController::SendFilesError, this, &MainWindow::OnSendFilesError);
    connect(m_sendForm, &controllers::SendFilesFormController::ModelStateChanged, this,
            &MainWindow::OnModelStateChanged);
    m_uploadForm = new controllers::UploadFilesFormController(m_form.get(), this);
    connect(m_uploadForm, &controllers::UploadFilesFormController::filesUploadSuccessful, m_animation,
            &LayoutAnimationManager::setMenuState);
    connect(m_uploadForm, &controllers::UploadFilesFormController::UploadFilesError, this,
            &MainWindow::OnUploadFilesError);
    connect(m_uploadForm, &controllers::UploadFilesFormController::ModelStateChanged, this,
            &MainWindow::OnModelStateChanged);
}

// May return before the application ends, since quit() only tells the event loop to stop. Callers
// must return themselves when nothing more should run.
void MainWindow::quitApplication()
{
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}

// Without a configuration it starts the separate configurator program and quits, so the window is
// not shown on that path.
void MainWindow::authenticateAndShow()
{
    if (m_configuration->isConfigured()) {
        handleConfiguringFinished();
        return;
    }
    SystemUtils::instance()->runProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/configurator"),
                                        false);
    quitApplication();
}

// Rereads the configuration and checks it again, as it may have changed since it was loaded; one
// that is still incomplete ends the application before the forms and transfers are touched.
void MainWindow::handleConfiguringFinished()
{
    m_configuration->reload();
    if (!m_configuration->isConfigured()) {
        quitApplication();
        return;
    }
    m_sendForm->clearForm();
    m_uploadForm->clearForm();
    m_connected = true;
    m_animation->setMenuState();
    m_localData->fetchAll();
    const int count = m_form->uploadingTable->loadState();
    // Notes the restored transfers that are already finished without announcing them, so the next
    // one to finish does not announce them too.
    noteFinishedTransfers(false);
    m_form->actionTransfers_log->setEnabled(count > 0);
    m_form->tranfersListWrapper->setEnabled(count > 0);
    QTimer::singleShot(interruptedCheckDelayMs, this, &MainWindow::showInterruptedTransfers);
    // These are the texts updateWelcomePanel() stored from earlier answers; they fill the labels
    // until fresh records arrive.
    m_form->planNameLabel->setText(m_configuration->infoPlanName());
    m_form->storageSizeLabel->setText(m_configuration->infoStorageInfo());
    m_form->sendsCountLabel->setText(m_configuration->infoSendsInfo());
    m_form->userNameLabel->setText(m_configuration->infoUserName());
    m_form->sendFilesTable->fitColumns();
    m_form->storageFilesTable->fitColumns();
    show();
}

void MainWindow::makeApplicationActiveAndMoveOnTop()
{
    showNormal();
    raise();
    setFocus(Qt::OtherFocusReason);
    activateWindow();
}

// The display data carries the item's address as a number. An index without one yields 0, a null
// pointer, and is ignored; any other value is used unchecked as an AbstractTransferItem, so the
// model must put nothing else in this role.
void MainWindow::handleCurrentTransferChanged(const QModelIndex &index, const QPoint &mouse)
{
    Q_UNUSED(mouse)
    const quint64 address = index.data(Qt::DisplayRole).toULongLong();
    if (auto *item = reinterpret_cast<models::AbstractTransferItem *>(quintptr(address)))
        m_form->currentTransferBar->setTransfer(item);
}

void MainWindow::handleNoTransfers()
{
    m_animation->setCollapsed();
    m_form->actionTransfers_log->setEnabled(false);
    m_form->tranfersListWrapper->setEnabled(false);
}

void MainWindow::showInterruptedTransfers()
{
    if (!m_form->uploadingTable->hasInterrupted())
        return;
    show();
    m_animation->toggleExpander();
}

void MainWindow::showCurrentTransferInfo()
{
    // hideCurrentTransferInfo() leaves the wrapper 1 pixel high, so the height has to be restored
    // along with the visibility.
    m_form->currentTransferInfoWrapper->setFixedHeight(82);
    m_form->currentTransferInfoWrapper->setVisible(true);
}

void MainWindow::hideCurrentTransferInfo()
{
    m_form->currentTransferInfoWrapper->setVisible(false);
    m_form->currentTransferInfoWrapper->setFixedHeight(1);
}

// Only saves the transfer table; nothing here ends the application, so a caller that wants to quit
// must do that itself.
void MainWindow::saveStateAndExit()
{
    m_form->uploadingTable->saveState();
}

void MainWindow::clearTransferStack()
{
    // Saved first, while the table still holds the transfers.
    m_form->uploadingTable->saveState();
    m_form->uploadingTable->removeAll();
    m_sendForm->clearForm();
    m_uploadForm->clearForm();
}

void MainWindow::onTransferFinished()
{
    m_localData->fetchAll();
    noteFinishedTransfers(true);
}

// The slot is not told which transfer finished, so this scans all items and uses m_finished to
// pick out the new ones. With two finished items already noted and a third just done, only the
// third is announced.
void MainWindow::noteFinishedTransfers(bool announce)
{
    const QList<models::AbstractTransferItem *> items = m_form->uploadingTable->transfersModel()->items();
    for (const models::AbstractTransferItem *item : items) {
        if (!item->isFinished() || m_finished.contains(item))
            continue;
        m_finished.insert(item);
        if (!announce)
            continue;
        emit transferDelivered(item->transferType() == models::AbstractTransferItem::MailTransfer
                                   ? QStringLiteral("Files sent to %1.").arg(item->destination())
                                   : QStringLiteral("Files uploaded to %1.").arg(item->destination()));
    }
}

// An error other than a network one is shown in a message box each time. A network error shows
// none; it only reports the disconnected state, and only if the service cannot be reached either.
// Further network failures while disconnected emit nothing.
void MainWindow::onNetworkFailure(AbstractApiCommandResult *result, const QString &prefix)
{
    if (!result || !result->hasError())
        return;
    if (!result->isNetworkError()) {
        QMessageBox::critical(this, QStringLiteral("Error"), prefix + result->errorText(), QMessageBox::Ok);
        return;
    }
    if (m_connected && !m_configuration->isServiceReachable()) {
        m_connected = false;
        emit ChangeConnectedState(false);
    }
}

void MainWindow::OnSendFilesError(AbstractApiCommandResult *result)
{
    onNetworkFailure(result, QStringLiteral("Send files error: "));
}

void MainWindow::OnUploadFilesError(AbstractApiCommandResult *result)
{
    onNetworkFailure(result, QStringLiteral("Uploading error: "));
}

void MainWindow::OnModelStateChanged(models::AbstractTransferItem *pItem)
{
    // The reachability check stands last, so it is made only while disconnected and with a
    // transfer running.
    if (m_connected || !pItem || !pItem->isRunning() || !m_configuration->isServiceReachable())
        return;
    m_connected = true;
    emit ChangeConnectedState(true);
}

void MainWindow::updateTransferOptionsPanel(const core::records::Plan *pPlan)
{
    if (!pPlan)
        return;
    // Shown again when the plan changes to one with protected sends, so that
    // an upgrade during a session offers what it paid for.
    const bool protectedSends = pPlan->id() == protectedSendsPlanId;
    if (protectedSends)
        m_form->mailOptionsWrapper->setCurrentIndex(0);
    m_form->mailOptionsWrapper->setVisible(protectedSends);
}

// A record may still be missing; its labels and saved texts then keep what they had. Each text
// goes both to its label and to the configuration, from where the next start shows it before
// answers arrive.
void MainWindow::updateWelcomePanel()
{
    if (const auto account = m_localData->account()) {
        const QString storage = QStringLiteral("Storage space used: %1 of %2")
                                    .arg(formatSize(account->storageUsed()), formatSize(account->storageLimit()));
        // Unlimited is marked either by the flag or by a limit of -1. Otherwise 3 sends out of 20
        // give ", sends used: 3 of 20"; the leading comma continues the storage text.
        const QString sends = account->hasUnlimitedSends() || account->sendsLimit() == -1
            ? QStringLiteral(", Unlimited Sends")
            : QStringLiteral(", sends used: %1 of %2").arg(account->sendsUsed()).arg(account->sendsLimit());
        m_configuration->setInfoStorageInfo(storage);
        m_form->storageSizeLabel->setText(storage);
        m_configuration->setInfoSendsInfo(sends);
        m_form->sendsCountLabel->setText(sends);
        m_form->storageSizeLabel->setVisible(true);
        m_form->sendsCountLabel->setVisible(true);
    }
    if (const auto plan = m_localData->plan()) {
        const QString name = plan->name().trimmed();
        m_configuration->setInfoPlanName(name);
        m_form->planNameLabel->setText(QLatin1Char(' ') + name);
    }
    if (const auto user = m_localData->user()) {
        const QString name = user->firstName() + QLatin1Char(' ') + user->lastName() + QLatin1Char('!');
        m_configuration->setInfoUserName(name);
        m_form->userNameLabel->setText(name);
    }
}

void MainWindow::updateRootFolderLabel(const core::records::Folder *pFolder)
{
    if (pFolder)
        m_form->folderNameLabel->setText(pFolder->name());
}

void MainWindow::updateRecepientsAutoCompleter()
{
    const auto contacts = m_localData->contacts();
    if (!contacts)
        return;
    QStringList addresses;
    for (const core::records::ContactModel &contact : *contacts)
        addresses.append(contact.email());
    // The completer is made with the window as its parent, so without this delete one more would
    // stay alive after each address book answer. Deleting a null one does nothing.
    delete m_form->mailReceiverEdit->completer();
    auto *completer = new MultiSelectCompleter(addresses, QStringLiteral(",; "), this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_form->mailReceiverEdit->setCompleter(completer);
}

void MainWindow::onStorageDataChanged(int type)
{
    // The panel draws on account, plan and user records, so it is refreshed for every type,
    // including those the switch passes over.
    updateWelcomePanel();
    switch (type) {
    case helpers::LocalDataStorage::AddressBook:
        updateRecepientsAutoCompleter();
        break;
    case helpers::LocalDataStorage::Plan:
        if (const auto plan = m_localData->plan())
            updateTransferOptionsPanel(plan.get());
        break;
    case helpers::LocalDataStorage::RootFolder:
        if (const auto folder = m_localData->rootFolder()) {
            updateRootFolderLabel(folder.get());
            m_uploadForm->setStorageFolder(folder);
        }
        break;
    default:
        break;
    }
}

// A critical update ends the application whether the user accepts, cancels or the updater fails to
// start; an optional one quits only when the updater was launched.
void MainWindow::askForCriticalUpdate(bool is_critical)
{
    makeApplicationActiveAndMoveOnTop();
    const QString text = is_critical
        ? QStringLiteral("Your client version is not supported anymore. Please click OK button for update.")
        : QStringLiteral("A new version is available. You can install it now by clicking OK button or later using "
                         "Preferences > Updates dialog.");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("New version is available"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setWindowModality(Qt::WindowModal);
    const int answer = box.exec();
    if (answer == QMessageBox::Ok) {
        // Saved before launching, because a successful launch leads straight to quitting.
        m_form->uploadingTable->saveState();
        // An unset launcher counts as a failed launch and gives the same error.
        const bool launched = m_launchUpdater && m_launchUpdater();
        if (!launched)
            QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Can't execute updater application"),
                                  QMessageBox::Ok);
        if (launched || is_critical)
            quitApplication();
        return;
    }
    if (is_critical)
        quitApplication();
    emit unlockApplication();
}

void MainWindow::on_actionPreferences_triggered()
{
    emit showPreferencesDialog();
}

void MainWindow::tryToShowPreferences()
{
    emit showPreferencesDialog();
}

// Brings the path to one form: backslashes become slashes and a folder gets a final slash, so an
// existing folder docs\new becomes docs/new/. A path that is not an existing folder is treated as
// a file.
void MainWindow::addPath(bool toSendForm, QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    models::AbstractSelectedEntryModel *entry = nullptr;
    if (QFileInfo(path).isDir()) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        entry = new models::SelectedFolderModel(path);
    } else {
        entry = new models::SelectedFileModel(path);
    }
    SelectedFileTableWidget *table = toSendForm ? m_form->sendFilesTable : m_form->storageFilesTable;
    // The table's entry list tells whether it kept the entry; one it did not keep still belongs to
    // this method.
    table->addEntry(entry);
    if (!table->entries().contains(entry))
        delete entry; // refused: a duplicate or an empty file
}

void MainWindow::handleCtxMenuCommands(int operation, const QStringList &files)
{
    if (!m_configuration->isConfigured()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Application is not configured. Application will be closed."),
                             QMessageBox::Ok);
        return;
    }
    makeApplicationActiveAndMoveOnTop();
    // An unspecified command follows the page in view: the upload form on the upload page, the
    // send form on the send or menu page.
    if (operation == UnspecifiedOperation)
        operation
            = m_animation->pageState() == LayoutAnimationManager::UploadPage ? AddToUploadOperation : SendOperation;
    switch (operation) {
    case SendOperation:
        // The open list covers the pages, so it is closed before the form slides in.
        m_animation->setCollapsed();
        m_animation->setMailState();
        for (const QString &file : files)
            addPath(true, file);
        break;
    case StoreOperation:
    case AddToUploadOperation:
        m_animation->setCollapsed();
        m_animation->setStorageState();
        for (const QString &file : files)
            addPath(false, file);
        // Without the root folder at hand the cache fetches it, and its
        // arrival sets it as the target (onStorageDataChanged).
        if (operation == StoreOperation) {
            // Only StoreOperation sets the target back to the root folder; AddToUploadOperation
            // leaves the form's current one.
            if (const auto root = m_localData->rootFolder())
                m_uploadForm->setStorageFolder(root);
        }
        break;
    default:
        break;
    }
}

void MainWindow::on_actionQuit_triggered()
{
    m_form->uploadingTable->saveState();
    quitApplication();
}

void MainWindow::on_actionAbout_triggered()
{
    // show() returns at once, so the dialog lives on the heap and deletes itself when closed; a
    // local one would vanish immediately.
    auto *about = new AboutDialog(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QStringLiteral("About"));
    about->show();
}

void MainWindow::on_openAddressBookButton_clicked()
{
    AddressBookDialog dialog(this);
    // Centres the dialog on the window: with the window at x 100 and 800 wide, a 500-wide dialog
    // gets x 250.
    dialog.move(x() + (width() - dialog.width()) / 2, y() + (height() - dialog.height()) / 2);
    if (dialog.exec() != QDialog::Accepted)
        return;
    QString recipients = m_form->mailReceiverEdit->text().trimmed();
    // Text "A" with B and C picked becomes "A, B, C"; text that already ends in a comma gets no
    // second one.
    if (!recipients.isEmpty() && !recipients.endsWith(QLatin1Char(',')))
        recipients += QStringLiteral(", ");
    recipients += dialog.selectedEmails().join(QStringLiteral(", "));
    m_form->mailReceiverEdit->setText(recipients);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The pages are placed first, because the tables fit their columns on sizeChanged and need the
    // new width.
    m_animation->handleResize(size());
    emit sizeChanged();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a tray icon a hidden window would be hard to bring back, so closing then quits
    // whatever the setting says.
    if (m_configuration->exitOnWindowClose() || !m_trayAvailable) {
        event->accept();
        m_form->uploadingTable->saveState();
        quitApplication();
        return;
    }
    event->ignore();
    hide();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Only a form in view takes files; on the menu page, or with the list over the forms, there is
    // nothing to drop into.
    const int page = m_animation->pageState();
    if ((page == LayoutAnimationManager::SendPage || page == LayoutAnimationManager::UploadPage)
        && !m_animation->isExpanded())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    // Qt delivers a drop only after an accepted enter, so a page other than send is the upload
    // page here.
    const bool toSendForm = m_animation->pageState() == LayoutAnimationManager::SendPage;
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        // Local files only; a web address dropped by a browser is no file.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            addPath(toSendForm, path);
    }
    event->acceptProposedAction();
}

} // namespace mirabold::ui::views
