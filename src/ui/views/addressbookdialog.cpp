/*
 * Shows the contacts in a table with check boxes; after an accept the caller can fetch the ticked
 * addresses with selectedEmails(). reload() asks the storage and sets m_waiting. The answer
 * arrives through dataChanged, which fills the table, or as a failed result that
 * checkForFailedAnswer() picks up. Rows and m_contacts point into m_contactRecords, which must
 * outlive them. A finished import ends in another reload.
 */
#include "addressbookdialog.h"

#include "app/logger.h"
#include "app/mbexception.h"
#include "contactrow.h"
#include "contactsimportdialog.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/contactmodel.h"
#include "outlookdialog.h"
#include "ui/contact_importers/gmailcontactimporter.h"
#include "ui/contact_importers/outlookcontactimporter.h"
#include "ui/helpers/localdatastorage.h"
#include "ui_addressbookdialog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QMovie>

namespace mirabold::ui::views {

using core::records::ContactModel;
using helpers::LocalDataStorage;

namespace {

const QColor kStripe(237, 243, 254);
const QString kStripeStyle = QStringLiteral("background-color:rgb(237, 243, 254);");
constexpr int kRowHeight = 18;

// The item has no owner until setItem() hands it to the table.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(text); // the whole text where the column cuts it
    return item;
}

} // namespace

AddressBookDialog::AddressBookDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::AddressBookDialog>())
    , m_storage(LocalDataStorage::instance())
{
    m_ui->setupUi(this);
    QTableWidget *table = m_ui->AddressBookTable;
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->horizontalHeader()->setStyleSheet(QStringLiteral("height:18px;"));
    setColumnWidths();

    connect(m_storage, &LocalDataStorage::dataChanged, this, &AddressBookDialog::onStorageDataChanged);
    // Queued: the cache has taken the answer by the time this looks at it.
    connect(core::MiraboldService::instance(), &core::MiraboldService::apiResultAvailable, this,
            &AddressBookDialog::checkForFailedAnswer, Qt::QueuedConnection);

    auto *movie = new QMovie(QStringLiteral(":/common/images/loading2.gif"), QByteArray(), this);
    m_ui->loadingLabel->setMovie(movie);
    movie->start();
    // Comes last, so that the connections and the loading label are in place should an answer
    // arrive during the call.
    reload();
}

// The import dialog goes before the importer it uses. The rows go while the table still exists,
// since clearRows() needs it and the base class deletes the widgets only later.
AddressBookDialog::~AddressBookDialog()
{
    m_importDialog.reset();
    m_importer.reset();
    clearRows();
}

void AddressBookDialog::reload()
{
    m_ui->loadingLabel->show();
    m_ui->ImportBut->setEnabled(false);
    // Remembered so that checkForFailedAnswer() can tell a new failure from the result of an
    // earlier query. It has to be taken before contacts() is called.
    m_resultBeforeReload = m_storage->contactsResult();
    m_waiting = true;
    m_storage->contacts(true);
    // Without a login the query is not even issued, and no answer will come.
    if (!core::MiraboldService::instance()->isLoggedIn()) {
        m_waiting = false;
        m_ui->loadingLabel->hide();
        QMessageBox::critical(this, QStringLiteral("Mirabold"), QStringLiteral("Undefined network error"),
                              QMessageBox::Ok);
    }
}

void AddressBookDialog::checkForFailedAnswer()
{
    if (!m_waiting)
        return;
    const auto result = m_storage->contactsResult();
    // The remembered result means that the answer is not there yet. A good answer is left to
    // onStorageDataChanged(), which fills the table and ends the waiting.
    if (!result || result == m_resultBeforeReload || (!result->hasError() && !result->isEmptyAnswer()))
        return;
    m_waiting = false;
    m_ui->loadingLabel->hide();
    QMessageBox::critical(this, QStringLiteral("Mirabold"), QStringLiteral("Undefined network error"), QMessageBox::Ok);
}

void AddressBookDialog::onStorageDataChanged(int type)
{
    if (type != LocalDataStorage::AddressBook)
        return;
    // Cleared before the result is judged, so that a queued checkForFailedAnswer() does not show a
    // second message for the same failure.
    m_waiting = false;
    m_ui->loadingLabel->hide();
    const auto result = m_storage->contactsResult();
    if (result && !result->hasError() && !result->isEmptyAnswer()) {
        fillTable(result->sharedData<QList<ContactModel>>());
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Mirabold"), QStringLiteral("Undefined network error"), QMessageBox::Ok);
}

void AddressBookDialog::fillTable(std::shared_ptr<const QList<ContactModel>> contacts)
{
    QTableWidget *table = m_ui->AddressBookTable;
    // The rows hold pointers into the old records, so they go before the next line may release
    // those.
    clearRows();
    m_contactRecords = std::move(contacts);
    m_contacts.clear();
    if (m_contactRecords) {
        // Taking addresses is sound because the list is const and m_contactRecords shares its
        // ownership; the pointers last until the next fill.
        for (const ContactModel &contact : *m_contactRecords)
            m_contacts.append(&contact);
    }
    for (int i = 0; i < m_contacts.size(); ++i) {
        const ContactModel *contact = m_contacts.at(i);
        table->insertRow(i);
        auto *checkBox = new QCheckBox;
        m_rows.push_back(std::make_unique<ContactRow>(i, 0, checkBox, contact));
        table->setCellWidget(i, 0, checkBox);
        QTableWidgetItem *name = readOnlyItem(contact->displayName());
        QTableWidgetItem *email = readOnlyItem(contact->email());
        // Rows 0, 2, 4 and so on are striped. The check box is a widget lying on the cell, so it
        // needs the colour through its own style sheet.
        if (i % 2 == 0) {
            name->setBackground(kStripe);
            email->setBackground(kStripe);
            checkBox->setStyleSheet(kStripeStyle);
        }
        table->setItem(i, 1, name);
        table->setItem(i, 2, email);
        table->setRowHeight(i, kRowHeight);
    }
    setColumnWidths();
    // reload() switches the button off and only a filled table switches it on again, so after a
    // failed query no import can start with an outdated contact list.
    m_ui->ImportBut->setEnabled(true);
}

void AddressBookDialog::clearRows()
{
    // The table lets go of the check boxes first; then their rows delete them.
    m_ui->AddressBookTable->setRowCount(0);
    m_rows.clear();
}

void AddressBookDialog::setColumnWidths()
{
    // Names get two fifths and the addresses the rest: with a third, common
    // European names no longer fit beside the box.
    QTableWidget *table = m_ui->AddressBookTable;
    // At a table width of 440, the names get 400 * 2 / 5 = 160 pixels and the addresses 240. Of
    // the 40 set aside, the check box column takes 22.
    const int name = (table->width() - 40) * 2 / 5;
    table->setColumnWidth(0, 22);
    table->setColumnWidth(1, name);
    table->setColumnWidth(2, table->width() - 40 - name);
}

QStringList AddressBookDialog::selectedEmails() const
{
    QStringList emails;
    for (const auto &row : m_rows) {
        if (row->isChecked())
            emails.append(row->contact()->email());
    }
    return emails;
}

void AddressBookDialog::on_selectAllCheckBox_toggled(bool checked)
{
    for (const auto &row : m_rows)
        row->setChecked(checked);
}

void AddressBookDialog::on_closeButton_clicked()
{
    reject();
}

void AddressBookDialog::on_addButton_clicked()
{
    // Accepts only with at least one box ticked, so a caller does not get an empty list from this
    // button.
    if (!selectedEmails().isEmpty()) {
        accept();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Mirabold"), QStringLiteral("Please select email(s)"), QMessageBox::Ok);
}

void AddressBookDialog::on_ImportBut_clicked()
{
    // An exception must not travel through Qt's event handling, so one thrown by the import ends
    // here as a message.
    try {
        ContactsImportDialog choice(this);
        if (choice.exec() != QDialog::Accepted)
            return;
        // The previous import dialog goes before its importer: a reading it
        // started may still be using that importer.
        m_importDialog.reset();
        core::MiraboldService *service = core::MiraboldService::instance();
        if (choice.isGMailSelected())
            m_importer = std::make_unique<ContactImporters::GMailContactImporter>(service);
        else
            m_importer = std::make_unique<ContactImporters::OutlookContactImporter>(service);
        // The dialog gets the bare importer pointer while m_importer keeps the ownership, so the
        // importer may be replaced only after the dialog is gone.
        m_importDialog = std::make_unique<OutlookDialog>(m_importer.get(), m_contacts, this,
                                                         Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint);
        m_importDialog->exec();
        if (m_importDialog->importFinished())
            reload();
    } catch (const MBExceptionPtr &exception) {
        QMessageBox::critical(this, QStringLiteral("Error"), exception->message(), QMessageBox::Ok);
    }
}

} // namespace mirabold::ui::views
