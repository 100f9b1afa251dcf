#pragma once

#include "ui/models/icontactlistimporter.h"

#include <QDialog>
#include <QList>
#include <QSharedPointer>

#include <memory>

namespace Ui {
class OutlookDialog;
}

class QPushButton;

namespace mirabold::ui::views {

class ContactRow;
class OutlookDialogThread;

// One import: reads the importer's source on a worker thread (asking first
// for a login and password when the source needs them), shows the contacts
// to choose from, sets the unchecked ones aside, offers the checked ones the
// address book holds already as updates, uploads the chosen ones and then
// shows the contacts set aside, so that more of them can be imported.
//
// "Login" and "Import" are held off while a reading or an upload runs: the
// read list belongs to the reading thread until it has ended, and the
// importer carries one upload at a time. The dialog closes only through
// reject(); importFinished() tells whether an upload ended.
class OutlookDialog final : public QDialog
{
    Q_OBJECT

public:
    using ContactList = models::IContactListImporter::ContactList;

    OutlookDialog(models::IContactListImporter *importer, const models::IContactListImporter::ExistingList &existing,
                  QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~OutlookDialog() override;

    bool importFinished() const { return m_uploadFinished; }

public slots:
    void accept() override;
    void reject() override;

private slots:
    void on_checkBox_toggled(bool checked);
    void OnServerResponse(const QStringList &errorList);
    void OnNetworkError(mirabold::core::api::commands::AbstractApiCommandResult *pResult);
    void OnUnexpectedError(mirabold::core::api::commands::AbstractApiCommandResult *pResult);
    void OnThreadEnded(void *outcome);
    void on_LoginBut_clicked();
    void on_LoginEdit_textChanged(const QString &arg1);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *okButton() const;
    QPushButton *cancelButton() const;
    void setLabelText();
    void setUpTable();
    void clearRows();
    void setColumnWidths();
    void fillTable(const ContactList &contacts);
    void moveUnchecked(ContactList *source, ContactList *target);
    void startReading();
    void startUpload();
    // Login and Import are on only while neither a reading nor an upload runs.
    void updateButtons();

    std::unique_ptr<Ui::OutlookDialog> m_ui;
    models::IContactListImporter *m_importer;
    models::IContactListImporter::ExistingList m_existing;
    ContactList m_read;
    ContactList m_duplicates;
    ContactList m_setAside;
    QList<QSharedPointer<ContactRow>> m_rows;
    bool m_noLogin;
    bool m_updateMode = false;
    std::unique_ptr<OutlookDialogThread> m_thread;
    bool m_uploadFinished = false;
    bool m_reading = false;
    bool m_uploading = false;
};

} // namespace mirabold::ui::views
