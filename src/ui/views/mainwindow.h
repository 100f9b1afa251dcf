#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

namespace Ui {
class MainWindow;
}

namespace mirabold {
class Configuration;
class Logger;
} // namespace mirabold

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::records {
class Folder;
class Plan;
} // namespace mirabold::core::records

namespace mirabold::ui::helpers {
class LocalDataStorage;
}

namespace mirabold::ui::models {
class AbstractTransferItem;
}

namespace mirabold::ui::controllers {
class LinkToolbarController;
class SendFilesFormController;
class UploadFilesFormController;
} // namespace mirabold::ui::controllers

namespace mirabold::ui::views {

class LayoutAnimationManager;

// The client's one window: a welcome block with the account's name, plan
// and usage, three pages side by side (menu, send form, upload form) and the
// transfer list below them, moved by the layout animation manager. It owns
// the form controllers and the link toolbar, takes dropped files and handed-
// over command lines, asks about new client versions, and keeps the
// connected flag that the tray shows. The tray creates it hidden and decides
// when it is shown; closing it normally only hides it.
class MainWindow final : public QMainWindow
{
    Q_OBJECT

public:
    enum Operation { SendOperation = 1, StoreOperation = 2, AddToUploadOperation = 3, UnspecifiedOperation = 99 };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    Ui::MainWindow *form() const { return m_form.get(); }
    LayoutAnimationManager *animationManager() const { return m_animation; }
    controllers::SendFilesFormController *sendFormController() const { return m_sendForm; }
    controllers::UploadFilesFormController *uploadFormController() const { return m_uploadForm; }
    bool isConnected() const { return m_connected; }

    // Without a system tray nothing could bring a hidden window back:
    // closing it then ends the client. The tray says whether there is one.
    void setTrayAvailable(bool available) { m_trayAvailable = available; }

    // Hands the client over to the updater; set by the shell (tests replace
    // it). Returns false when the updater could not be started.
    void setUpdaterLauncher(std::function<bool()> launcher) { m_launchUpdater = std::move(launcher); }
    // Ends the client; QCoreApplication::quit unless a test looks on.
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

signals:
    void showPreferencesDialog();
    void sizeChanged();
    void unlockApplication();
    void ChangeConnectedState(bool Connected);
    // A transfer has reached its recipients or its folder; the text says which.
    void transferDelivered(const QString &message);

public slots:
    void authenticateAndShow();
    void handleConfiguringFinished();
    void makeApplicationActiveAndMoveOnTop();
    void handleCurrentTransferChanged(const QModelIndex &index, const QPoint &mouse);
    void handleNoTransfers();
    void showInterruptedTransfers();
    void showCurrentTransferInfo();
    void hideCurrentTransferInfo();
    void saveStateAndExit();
    void clearTransferStack();
    void onTransferFinished();
    void OnSendFilesError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    void OnUploadFilesError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    void OnModelStateChanged(mirabold::ui::models::AbstractTransferItem *pItem);
    void updateTransferOptionsPanel(const mirabold::core::records::Plan *pPlan);
    void updateWelcomePanel();
    void updateRootFolderLabel(const mirabold::core::records::Folder *pFolder);
    void updateRecepientsAutoCompleter();
    void askForCriticalUpdate(bool is_critical = false);
    void on_actionPreferences_triggered();
    void handleCtxMenuCommands(int operation, const QStringList &files);
    void on_actionQuit_triggered();
    void on_actionAbout_triggered();
    void createControllers();
    void onStorageDataChanged(int type);
    void tryToShowPreferences();
    void on_openAddressBookButton_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void onNetworkFailure(mirabold::core::api::commands::AbstractApiCommandResult *result, const QString &prefix);
    // Adds a path to a form's file table as a file or (with a trailing "/") a folder entry.
    void addPath(bool toSendForm, QString path);
    void quitApplication();
    // Transfers already finished when they were seen last; the others are news.
    void noteFinishedTransfers(bool announce);

    std::unique_ptr<Ui::MainWindow> m_form;
    LayoutAnimationManager *m_animation;
    Configuration *m_configuration;
    Logger *m_log;
    helpers::LocalDataStorage *m_localData;
    QTimer *m_refreshTimer;
    controllers::LinkToolbarController *m_linkToolbar = nullptr;
    controllers::SendFilesFormController *m_sendForm = nullptr;
    controllers::UploadFilesFormController *m_uploadForm = nullptr;
    bool m_connected = false;
    bool m_trayAvailable = true;
    std::function<bool()> m_launchUpdater;
    std::function<void()> m_quit;
    QSet<const models::AbstractTransferItem *> m_finished;
};

} // namespace mirabold::ui::views
