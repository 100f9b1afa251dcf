#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

class QStateMachine;

namespace Ui {
class PreferencesWindow;
}

namespace mirabold {
class Configuration;
namespace core {
class MiraboldService;
namespace api {
namespace commands {
class AbstractApiCommandResult;
}
namespace updates {
class VersionDescriptionsCollection;
}
} // namespace api
} // namespace core
} // namespace mirabold

namespace mirabold::ui::views {

// The client's settings: start with the system, exit on window close and
// the network settings; switching the user; and the updates, checked afresh
// each time the window is shown, with their release notes behind a details
// toggle that grows the window. Created once by the tray icon and reused.
class PreferencesWindow final : public QMainWindow
{
    Q_OBJECT

public:
    explicit PreferencesWindow(QWidget *parent = nullptr);
    ~PreferencesWindow() override;

    // Starts a fresh versions check and shows the window.
    void showAndCheckForUpdates();

    // Heights with the details hidden and shown; the width stays.
    static constexpr int windowWidth = 438;
    static constexpr int collapsedHeight = 180;
    static constexpr int expandedHeight = 326;

signals:
    // The user confirmed the switch of the user; the window quits the
    // client right after.
    void wantToLogout();
    void invokeCollapsedState();
    void invokeExpandedState();

public slots:
    void on_autoLaunchCheckbox_clicked(bool checked);
    void on_exitOnWindowClose_clicked(bool checked);
    void onUpdateButtonClicked();
    void onSwicthUserButtonClicked();
    void onShowDetailsButtonToggled(bool checked);
    void showSheetWithMessage(const QString &message);
    void renderDetails(mirabold::core::api::updates::VersionDescriptionsCollection *collection);
    void processApiResult(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void initStates();
    void on_proxyButton_clicked();

private:
    Q_DISABLE_COPY_MOVE(PreferencesWindow)

    enum UpdatesPage { ActionsPage = 0, CheckingPage = 1, NoUpdatesPage = 2, ErrorPage = 3 };

    std::unique_ptr<Ui::PreferencesWindow> m_ui;
    core::MiraboldService *m_service;
    Configuration *m_configuration;
    int m_versionRequestId = 0;
    QStateMachine *m_stateMachine = nullptr;
};

} // namespace mirabold::ui::views
