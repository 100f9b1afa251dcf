#pragma once

#include "core/userauthenticationdata.h"

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class UpdaterWindow;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::updater {

// Logs in with the stored account, shows the client versions newer than the
// installed one with their release notes and offers the service's download
// page. It never downloads or runs anything itself. A client installed
// from a system package is updated by the package manager: then the window
// says so and offers nothing that would replace the package's files.
class UpdaterWindow final : public QDialog
{
    Q_OBJECT

public:
    enum State { Checking, UpdatesAvailable, UpToDate, Failed };
    // Shows a web page; true when it could be handed to a browser.
    using PageOpener = std::function<bool(const QUrl &)>;

    // The client program's path tells whether a package owns the
    // installation. Without an opener, pages go to the desktop's browser.
    explicit UpdaterWindow(const QString &clientPath, PageOpener opener = {}, QWidget *parent = nullptr);
    ~UpdaterWindow() override;

    // Looks up the installation's package, then logs in and asks for the
    // versions; the answer arrives later (stateChanged).
    void start();

    State state() const { return m_state; }
    QString package() const { return m_package; }
    // The Developers.downloadPageUrl override, else the build's address.
    static QUrl downloadPage();

signals:
    void stateChanged(mirabold::updater::UpdaterWindow::State state);

private slots:
    void handleApiResult(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void openDownloadPage();

private:
    Q_DISABLE_COPY_MOVE(UpdaterWindow)

    void setState(State state, const QString &text);

    std::unique_ptr<Ui::UpdaterWindow> m_ui;
    QString m_clientPath;
    PageOpener m_opener;
    QString m_package;
    // The service refers to the credentials of the latest login.
    core::UserAuthenticationData m_credentials;
    int m_loginRequestId = 0;
    int m_versionsRequestId = 0;
    State m_state = Checking;
};

} // namespace mirabold::updater
