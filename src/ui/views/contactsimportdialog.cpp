/*
 * Keeps the chosen import source in one flag that the two radio buttons' toggled slots write, so
 * it can be read after the dialog closes.
 */
#include "contactsimportdialog.h"

#include "app/platform/contactsources.h"
#include "ui_contactsimportdialog.h"

namespace mirabold::ui::views {

using platform::ContactSource;

ContactsImportDialog::ContactsImportDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ContactsImportDialog>())
{
    m_ui->setupUi(this);
    m_ui->OutlookRadio->setText(platform::contactSourceName(ContactSource::LocalAddressBook));
    m_ui->GMailRadio->setText(platform::contactSourceName(ContactSource::WebAddressBook));
    m_ui->OutlookRadio->setChecked(true);
}

ContactsImportDialog::~ContactsImportDialog() = default;

void ContactsImportDialog::on_OutlookRadio_toggled(bool checked)
{
    // A switch fires toggled on both radios; only the one turned on may set the flag.
    if (checked)
        m_gmailSelected = false;
}

void ContactsImportDialog::on_GMailRadio_toggled(bool checked)
{
    if (checked)
        m_gmailSelected = true;
}

} // namespace mirabold::ui::views
