/*
 * Fills the about box with version, platform and build when it is constructed.
 */
#include "aboutdialog.h"

#include "app/configuration.h"
#include "buildsettings.h"
#include "ui_aboutdialog.h"

namespace mirabold::ui::views {

namespace {

#if defined(Q_OS_WIN)
const char kPlatform[] = "Windows";
#elif defined(Q_OS_MACOS)
const char kPlatform[] = "macOS";
#else
// Any system other than Windows and macOS is shown under this name.
const char kPlatform[] = "Linux";
#endif

} // namespace

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AboutDialog>())
{
    m_ui->setupUi(this);
    m_ui->lblVersion->setText(QStringLiteral("Version: ") + Configuration::applicationVersion()
                              + QStringLiteral(" for ") + QLatin1String(kPlatform));
    m_ui->lblBuild->setText(QStringLiteral("Build: ") + QLatin1String(buildsettings::buildNumber));
}

// Defined here because unique_ptr needs the complete Ui::AboutDialog to delete it, and the header
// only declares that type.
AboutDialog::~AboutDialog() = default;

void AboutDialog::on_btnClose_clicked()
{
    close();
}

} // namespace mirabold::ui::views
