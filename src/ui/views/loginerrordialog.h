#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class LoginErrorDialog;
}

namespace mirabold::ui::views {

// Shown when the login or the version check fails: the error in bold, a
// hint about the connection and the proxy, the proxy settings at hand, and
// three ways out that the caller reads from choice() after exec().
class LoginErrorDialog final : public QDialog
{
    Q_OBJECT

public:
    enum Choice { Configure = 0, TryAgain = 1, Cancel = 2 };

    LoginErrorDialog(const QString &message, QWidget *parent = nullptr);
    ~LoginErrorDialog() override;
    Q_DISABLE_COPY_MOVE(LoginErrorDialog)

    int choice() const { return m_choice; }

    static constexpr int preferredWidth = 440;
    static constexpr int preferredHeight = 139;

    // Opens the proxy settings over the dialog; set by the shell.
    void setProxySettingsOpener(std::function<void(QWidget *)> open) { m_openProxySettings = std::move(open); }

private slots:
    void on_ProxySettingsBtn_clicked();
    void on_ConfigureBut_clicked();
    void on_LoginBut_clicked();
    void on_CloseBut_clicked();

private:
    std::unique_ptr<Ui::LoginErrorDialog> m_form;
    int m_choice = Cancel;
    std::function<void(QWidget *)> m_openProxySettings;
};

} // namespace mirabold::ui::views
