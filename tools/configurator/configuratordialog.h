#pragma once

#include "accountsettings.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ConfiguratorDialog;
}

namespace mirabold::configurator {

// Asks for the account; accepted only with settings that can be written.
class ConfiguratorDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ConfiguratorDialog(const AccountSettings &initial, QWidget *parent = nullptr);
    ~ConfiguratorDialog() override;

    AccountSettings settings() const;

public slots:
    void accept() override;

private:
    Q_DISABLE_COPY_MOVE(ConfiguratorDialog)

    std::unique_ptr<Ui::ConfiguratorDialog> m_ui;
    QString m_caFile;
};

} // namespace mirabold::configurator
