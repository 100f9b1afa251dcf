#pragma once

#include "ui/models/icontactlistimporter.h"

#include <QDialog>
#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

namespace Ui {
class AddressBookDialog;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}
namespace mirabold::core::records {
class ContactModel;
}
namespace mirabold::ui::helpers {
class LocalDataStorage;
}

namespace mirabold::ui::views {

class ContactRow;
class OutlookDialog;

// The user's address book on the service, each contact with a check box, so
// that recipients can be picked for the send form: construct, exec(), read
// selectedEmails() when accepted. It also runs contact imports and reloads
// the address book after one that uploaded. The list comes fresh from the
// local data cache each time the dialog opens.
class AddressBookDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AddressBookDialog(QWidget *parent = nullptr);
    ~AddressBookDialog() override;

    // The address of every checked row, in row order.
    QStringList selectedEmails() const;

private slots:
    void on_selectAllCheckBox_toggled(bool checked);
    void on_closeButton_clicked();
    void on_addButton_clicked();
    void onStorageDataChanged(int type);
    void on_ImportBut_clicked();

private:
    void reload();
    // The cache announces only answers with a record; a failed one shows as
    // a new result without data once every listener has seen the answer.
    void checkForFailedAnswer();
    void fillTable(std::shared_ptr<const QList<core::records::ContactModel>> contacts);
    void setColumnWidths();
    void clearRows();

    std::unique_ptr<Ui::AddressBookDialog> m_ui;
    std::vector<std::unique_ptr<ContactRow>> m_rows;
    helpers::LocalDataStorage *m_storage;
    // The records belong to the cache's answer, which this keeps alive.
    std::shared_ptr<const QList<core::records::ContactModel>> m_contactRecords;
    models::IContactListImporter::ExistingList m_contacts;
    // The import dialog goes first: its reading thread uses the importer.
    std::unique_ptr<models::IContactListImporter> m_importer;
    std::unique_ptr<OutlookDialog> m_importDialog;
    std::shared_ptr<const void> m_resultBeforeReload;
    bool m_waiting = false;
};

} // namespace mirabold::ui::views
