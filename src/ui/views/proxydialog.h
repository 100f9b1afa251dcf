#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ProxyDialog;
}

namespace mirabold {
class Configuration;
namespace core {
class MiraboldService;
namespace api::commands {
class AbstractApiCommandResult;
}
} // namespace core
} // namespace mirabold

namespace mirabold::ui::views {

// The HTTP proxy settings. A proxy switched on is tried before it is kept:
// Ok applies it to the whole client, sends the connection test through it
// and stores the settings only when the test answers; a failed test leaves
// the dialog open with a note. Cancel, Escape and closing the window apply
// the stored settings again.
class ProxyDialog final : public QDialog
{
    Q_OBJECT

public:
    enum Status { NothingToReport = 0, ProxyUnavailable = 1, Checking = 2 };

    explicit ProxyDialog(QWidget *parent = nullptr);
    ~ProxyDialog() override;

    int status() const { return m_status; }

public slots:
    void okButtonClicked();
    void cancelButtonClicked();
    void refreshControlsState();
    void refreshProxyState();
    void handleApiResultAvailable(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void reject() override;

private:
    Q_DISABLE_COPY_MOVE(ProxyDialog)

    void storeSettings();

    std::unique_ptr<Ui::ProxyDialog> m_ui;
    Configuration *m_configuration;
    core::MiraboldService *m_service;
    int m_requestId = 0;
    int m_status = NothingToReport;
};

// Runs the proxy settings window-modal over the parent.
void showProxyDialog(QWidget *parent);

} // namespace mirabold::ui::views
