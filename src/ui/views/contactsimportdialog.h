#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ContactsImportDialog;
}

namespace mirabold::ui::views {

// Asks which source to import contacts from: the local address book (the
// default) or the web address book, named as the platform names them.
class ContactsImportDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit ContactsImportDialog(QWidget *parent = nullptr);
    ~ContactsImportDialog() override;

    // Whether the web address book was chosen; read after exec() accepted.
    bool isGMailSelected() const { return m_gmailSelected; }

private slots:
    void on_OutlookRadio_toggled(bool checked);
    void on_GMailRadio_toggled(bool checked);

private:
    std::unique_ptr<Ui::ContactsImportDialog> m_ui;
    bool m_gmailSelected = false;
};

} // namespace mirabold::ui::views
