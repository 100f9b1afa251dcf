/*
 * Lets the user tick contacts from a local address book or a web account and hands them to an
 * importer for upload. startReading() has a thread fill m_read, OnThreadEnded() shows the result
 * in the table, accept() splits ticked from unticked rows, and OnServerResponse() offers the
 * contacts left over for another round. If the importer reports contacts that already exist,
 * m_updateMode marks a second pass in which the user chooses which of them to update. m_reading
 * and m_uploading keep the buttons and new starts blocked meanwhile. The thread writes straight
 * into m_read, so the dialog must leave that list alone until the thread has ended.
 */
#include "outlookdialog.h"

#include "app/logger.h"
#include "app/mbexception.h"
#include "app/platform/contactsources.h"
#include "app/threadsync.h"
#include "contactrow.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/records/contactmodel.h"
#include "outlookdialogthread.h"
#include "ui_outlookdialog.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QSignalBlocker>

namespace mirabold::ui::views {

using core::api::commands::AbstractApiCommandResult;
using platform::ContactSource;

namespace {

const QColor kStripe(237, 243, 254);
// The same colour as kStripe, as a style sheet: the check boxes are cell widgets, which an item's
// background does not reach. Change both together or column 0 will stand out from its row.
const QString kStripeStyle = QStringLiteral("background-color:rgb(237, 243, 254);");
constexpr int kRowHeight = 18;

// The item has no owner until the caller passes it to setItem(), which gives it to the table. Only
// the editable flag is removed, so rows can still be selected.
QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(text); // the whole text where the column cuts it
    return item;
}

} // namespace

// Neither the importer nor its signals are owned here: the importer must outlive the dialog, whose
// destructor still needs it until the reading thread is gone. Failures during setup are reported
// and leave a dialog with OK disabled; no exception of type MBExceptionPtr leaves the constructor.
OutlookDialog::OutlookDialog(models::IContactListImporter *importer,
                             const models::IContactListImporter::ExistingList &existing, QWidget *parent,
                             Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_ui(std::make_unique<Ui::OutlookDialog>())
    , m_importer(importer)
    , m_existing(existing)
    , m_noLogin(!importer->needsCredentials())
{
    // UnexpectedError is delivered through a queued connection, for which Qt has to know the
    // argument type by name.
    qRegisterMetaType<AbstractApiCommandResult *>("mirabold::core::api::commands::AbstractApiCommandResult*");
    // setupUi() also connects the on_<widget>_<signal> slots by their names, so renaming a widget
    // or such a slot breaks the link without a compile error.
    m_ui->setupUi(this);
    auto *movie = new QMovie(QStringLiteral(":/common/images/loading2.gif"), QByteArray(), this);
    m_ui->imageLabel->setMovie(movie);
    movie->start();
    if (m_noLogin) {
        m_ui->LoginGroup->hide();
    } else {
        // The password field has no slot named after it and shares the one of the login field;
        // updateButtons() reads both fields anyway.
        connect(m_ui->PwdEdit, &QLineEdit::textChanged, this, &OutlookDialog::on_LoginEdit_textChanged);
        m_ui->LoginBut->setEnabled(false);
    }
    setLabelText();
    okButton()->setEnabled(false);
    m_ui->imageLabel->hide();
    setUpTable();
    okButton()->setText(QStringLiteral("Import"));

    try {
        using Importer = models::IContactListImporter;
        // The signals are connected before any reading starts, since the thread can already emit
        // UnexpectedError. Queued delivery brings that handler to the dialog's own thread, where
        // it may open a message box.
        const bool connected = connect(m_importer, &Importer::ServerResponse, this, &OutlookDialog::OnServerResponse)
            && connect(m_importer, &Importer::NetworkError, this, &OutlookDialog::OnNetworkError)
            // Emitted on the reading thread; the importer keeps the result.
            && connect(m_importer, &Importer::UnexpectedError, this, &OutlookDialog::OnUnexpectedError,
                       Qt::QueuedConnection);
        if (!connected)
            MBException::raise(QStringLiteral("Error connect to import service"));
        // Reading starts before the dialog is shown. Its end arrives as a queued call, so it waits
        // for the event loop; the dialog must be visible by then, or OnThreadEnded() will not fill
        // the table.
        if (m_noLogin)
            startReading();
    } catch (const MBExceptionPtr &exception) {
        Logger::instance()->error(QStringLiteral("Outlook dialog initialization error: ") + exception->message());
        QMessageBox::critical(this, QStringLiteral("Error"), exception->message(), QMessageBox::Ok);
        okButton()->setEnabled(false);
        m_ui->imageLabel->hide();
    }
}

OutlookDialog::~OutlookDialog()
{
    // The reading thread uses the read list and the importer until it ends.
    m_thread.reset();
    // Needs the table widget, so it has to run here, before the members and with them m_ui are
    // destroyed.
    clearRows();
}

QPushButton *OutlookDialog::okButton() const
{
    return m_ui->buttonBox->button(QDialogButtonBox::Ok);
}

QPushButton *OutlookDialog::cancelButton() const
{
    return m_ui->buttonBox->button(QDialogButtonBox::Cancel);
}

// Derives the button states from the flags, the login fields and m_rows, so call it after changing
// any of these. OK asks for at least one row, not for a ticked one: accepting with nothing ticked
// is allowed.
void OutlookDialog::updateButtons()
{
    const bool busy = m_reading || m_uploading;
    if (!m_noLogin)
        m_ui->LoginBut->setEnabled(!busy && !m_ui->LoginEdit->text().isEmpty() && !m_ui->PwdEdit->text().isEmpty());
    okButton()->setEnabled(!busy && !m_rows.isEmpty());
}

void OutlookDialog::clearRows()
{
    // The table lets go of the check boxes first; then their rows delete them.
    m_ui->tableWidget->setRowCount(0);
    m_rows.clear();
}

void OutlookDialog::setLabelText()
{
    if (m_updateMode) {
        m_ui->label->setMinimumHeight(30);
        m_ui->label->setTextFormat(Qt::RichText);
        m_ui->label->setText(QStringLiteral("<I>Following contacts already exist in the list.<BR>"
                                            "Please select contacts which you want to update.</I>"));
        return;
    }
    m_ui->label->setMinimumHeight(0);
    m_ui->labelWidget->setMinimumHeight(0);
    m_ui->label->setMargin(0);
    m_ui->label->setTextFormat(Qt::PlainText);
    m_ui->label->setText(
        platform::contactSourceListTitle(m_noLogin ? ContactSource::LocalAddressBook : ContactSource::WebAddressBook));
}

void OutlookDialog::setUpTable()
{
    QTableWidget *table = m_ui->tableWidget;
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({ QStringLiteral("-"), QStringLiteral("Name"), QStringLiteral("Email") });
    table->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignCenter);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->horizontalHeader()->setStyleSheet(QStringLiteral("height:18px;"));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setColumnWidths();
}

void OutlookDialog::setColumnWidths()
{
    // Names get two fifths and the addresses the rest, less room for the
    // scroll bar.
    QTableWidget *table = m_ui->tableWidget;
    // For a table 397 wide, the name column gets (397 - 22) * 2 / 5 = 150 and the address column
    // 397 - 22 - 150 - 15 = 210.
    const int name = (table->width() - 22) * 2 / 5;
    table->setColumnWidth(0, 22);
    table->setColumnWidth(1, name);
    table->setColumnWidth(2, table->width() - 22 - name - 15);
}

void OutlookDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    setColumnWidths();
}

// Builds one table row and one ContactRow per contact. An empty list returns early without
// touching the table, so a caller that may pass one has to clear the old rows first, as
// startReading() and OnServerResponse() do.
void OutlookDialog::fillTable(const ContactList &contacts)
{
    if (contacts.isEmpty()) {
        m_ui->imageLabel->hide();
        updateButtons();
        return;
    }
    setLabelText();
    QTableWidget *table = m_ui->tableWidget;
    clearRows();
    // With sorting on, setting the name could move the row at once, and the address would then
    // land in a different row.
    table->setSortingEnabled(false);
    for (int i = 0; i < contacts.size(); ++i) {
        table->insertRow(i);
        auto *checkBox = new QCheckBox;
        // The row remembers i, the contact's place in the list, which moveUnchecked() relies on
        // after the table has been sorted. It is given a plain pointer to the contact, hence the
        // rows are cleared before the list is refilled.
        const auto row = QSharedPointer<ContactRow>::create(i, 0, checkBox, contacts.at(i).data());
        table->setCellWidget(i, 0, checkBox);
        m_rows.append(row);
        table->setItem(i, 1, readOnlyItem(contacts.at(i)->displayName()));
        table->setItem(i, 2, readOnlyItem(contacts.at(i)->email()));
        table->setRowHeight(i, kRowHeight);
    }
    setColumnWidths();
    table->setSortingEnabled(true);
    table->sortByColumn(1, Qt::AscendingOrder);
    // Striped by the rows as they stand after sorting, so that the stripes
    // alternate on screen.
    for (int i = 0; i < table->rowCount(); ++i) {
        const bool striped = i % 2 == 0;
        for (int column = 1; column < 3; ++column)
            table->item(i, column)->setBackground(striped ? QBrush(kStripe) : QBrush());
        if (QWidget *checkBox = table->cellWidget(i, 0))
            checkBox->setStyleSheet(striped ? kStripeStyle : QString());
    }
    // Resetting the box for all rows must not run on_checkBox_toggled() and so write to the new
    // rows.
    const QSignalBlocker blocker(m_ui->checkBox);
    m_ui->checkBox->setChecked(false);
    m_ui->imageLabel->hide();
    updateButtons();
}

// Expects m_rows to have been built from source and to be in list order, which sorting the table
// does not change. Afterwards the row numbers no longer fit source, so the table must be refilled
// or cleared before the next call.
void OutlookDialog::moveUnchecked(ContactList *source, ContactList *target)
{
    int moved = 0;
    for (const QSharedPointer<ContactRow> &row : qAsConst(m_rows)) {
        if (row->isChecked())
            continue;
        // Each contact taken out shifts the later ones down by one. With rows 1 and 3 of four
        // unticked, the first is taken at 1 and the second at 3 - 1 = 2, where it now stands.
        const int index = row->row() - moved;
        if (index < 0 || index >= source->size())
            continue;
        target->append(source->takeAt(index));
        ++moved;
    }
}

// Used for the first read, a login and a retry. It raises MBExceptionPtr if the thread's signal
// cannot be connected, so callers catch that and put the buttons and the busy image back.
void OutlookDialog::startReading()
{
    // Nothing may show a contact of the read list while the thread fills it.
    m_thread.reset();
    clearRows();
    m_thread
        = std::make_unique<OutlookDialogThread>(m_importer, &m_read, m_ui->LoginEdit->text(), m_ui->PwdEdit->text());
    if (!connect(m_thread.get(), &OutlookDialogThread::ThreadEnded, this, &OutlookDialog::OnThreadEnded,
                 Qt::QueuedConnection))
        MBException::raise(QStringLiteral("Can't make connection to child thread"));
    m_reading = true;
    updateButtons();
    m_ui->imageLabel->show();
    // Must come before start(); OnThreadEnded() makes the matching takeOver() call once the thread
    // has finished.
    threadsync::handOver(m_thread.get());
    m_thread->start(QThread::InheritPriority);
}

void OutlookDialog::startUpload()
{
    // Set before the upload call, because an immediate answer runs OnServerResponse(), which
    // clears the flag. Set afterwards, it would stay on and block the dialog.
    m_uploading = true;
    updateButtons();
    m_ui->imageLabel->show();
    // May answer at once (nothing to send).
    m_importer->uploadContacts(&m_read);
}

// Does not call QDialog::accept(), so pressing OK starts a step and leaves the dialog open. The
// first pass sets unticked contacts aside and looks for existing ones; if there are none, it
// uploads directly.
void OutlookDialog::accept()
{
    if (m_reading || m_uploading)
        return;
    if (!m_updateMode) {
        m_setAside.clear();
        moveUnchecked(&m_read, &m_setAside);
        m_importer->findExisting(m_existing, &m_read, &m_duplicates, true);
        if (m_duplicates.isEmpty()) {
            startUpload();
        } else {
            m_updateMode = true;
            fillTable(m_duplicates);
        }
        return;
    }
    // Second pass, with the table showing m_duplicates. Of two duplicates with one ticked, the
    // ticked one joins m_read for upload and the other joins m_setAside, to be offered again
    // later.
    ContactList unchecked;
    moveUnchecked(&m_duplicates, &unchecked);
    m_setAside += unchecked;
    m_read += m_duplicates;
    m_duplicates.clear();
    startUpload();
}

void OutlookDialog::reject()
{
    m_importer->cancel();
    QDialog::reject();
}

void OutlookDialog::on_checkBox_toggled(bool checked)
{
    for (const QSharedPointer<ContactRow> &row : qAsConst(m_rows))
        row->setChecked(checked);
}

void OutlookDialog::OnServerResponse(const QStringList &errorList)
{
    m_uploading = false;
    m_ui->imageLabel->hide();
    if (errorList.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Info"), QStringLiteral("All contacts imported successfully"),
                                 QMessageBox::Ok);
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Mirabold"), QStringLiteral("Import finished with errors"),
                        QMessageBox::Close, this);
        box.setDetailedText(errorList.join(QLatin1Char('\n')));
        Logger::instance()->error(QStringLiteral("Outlook dialog: contact import  errors: ")
                                  + errorList.join(QLatin1Char('\n')));
        box.exec();
    }
    cancelButton()->setText(QStringLiteral("Close"));
    m_uploadFinished = true;

    // The uploaded contacts are dropped and those set aside become the new list, ready for another
    // import without reading the source again.
    m_read = m_setAside;
    m_setAside.clear();
    m_updateMode = false;
    clearRows();
    // clear() removes the header items too, so setUpTable() has to create them anew. The label is
    // set explicitly because fillTable() skips it when nothing is left over.
    m_ui->tableWidget->clear();
    setUpTable();
    setLabelText();
    fillTable(m_read);
}

void OutlookDialog::OnNetworkError(AbstractApiCommandResult *pResult)
{
    const QString reason = pResult->errorText();
    Logger::instance()->error(QStringLiteral("Outlook dialog: network error with contacts import: ") + reason);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Mirabold"), QStringLiteral("Network error occured"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(QStringLiteral("Do you want to continue import?"));
    box.setDetailedText(reason);
    // Yes just returns: m_uploading stays set, and the buttons stay disabled until
    // OnServerResponse() clears it.
    if (box.exec() == QMessageBox::No)
        reject();
}

void OutlookDialog::OnUnexpectedError(AbstractApiCommandResult *pResult)
{
    threadsync::takeOver(pResult);
    const QString reason = pResult->errorText();
    Logger::instance()->error(QStringLiteral("Unexpected error with contacts import: ") + reason);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Mirabold"),
                    QStringLiteral("Unexpected error occured, import will be cancelled"), QMessageBox::Ok, this);
    box.setDetailedText(reason);
    box.exec();
    reject();
}

void OutlookDialog::OnThreadEnded(void *outcome)
{
    // A queued signal from a thread that startReading() has since replaced can still arrive. The
    // pointer is only compared, not followed, so a late one is dropped without reading its
    // outcome.
    if (!m_thread || outcome != m_thread->outcome())
        return;
    // The signal is sent before the thread has fully ended; waiting comes first, then the outcome
    // and m_read may be read.
    m_thread->wait();
    threadsync::takeOver(m_thread.get());
    m_reading = false;
    // Copied out, since a retry below destroys m_thread together with its outcome.
    const MBExceptionPtr result = *m_thread->outcome();
    // Closed while reading: nobody is there to hear how it went.
    if (!isVisible()) {
        updateButtons();
        return;
    }
    // Success is reported as an outcome object with code 0. A null outcome counts as a failure and
    // becomes "Undefined error!" with genericFailure below.
    if (result && result->code() == 0) {
        fillTable(m_read);
        return;
    }
    m_ui->imageLabel->hide();
    updateButtons();
    const QString message = result ? result->message() : QStringLiteral("Undefined error!");
    const quint32 code = result ? result->code() : MBException::genericFailure;
    Logger::instance()->error(QStringLiteral("Outlook dialog error with contacts import: ") + message);
    if (code == MBException::sourceNotReachable) {
        const auto choice = QMessageBox::critical(this, QStringLiteral("Error"),
                                                  message + QLatin1Char('\n') + platform::localAddressBookRetryHint(),
                                                  QMessageBox::Ok | QMessageBox::Cancel);
        if (choice != QMessageBox::Ok) {
            reject();
            return;
        }
        try {
            startReading();
        } catch (const MBExceptionPtr &exception) {
            Logger::instance()->error(QStringLiteral("Outlook dialog import error: ") + exception->message());
            QMessageBox::critical(this, QStringLiteral("Error"), exception->message(), QMessageBox::Ok);
            m_reading = false;
            updateButtons();
            okButton()->setEnabled(false);
            m_ui->imageLabel->hide();
        }
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Error"), message, QMessageBox::Ok);
    if (code != MBException::correctableFailure)
        okButton()->setEnabled(false);
}

void OutlookDialog::on_LoginBut_clicked()
{
    if (m_reading || m_uploading)
        return;
    try {
        startReading();
    } catch (const MBExceptionPtr &exception) {
        Logger::instance()->error(QStringLiteral("Outlook dialog login error: ") + exception->message());
        QMessageBox::critical(this, QStringLiteral("Error"), exception->message(), QMessageBox::Ok);
        m_reading = false;
        updateButtons();
        okButton()->setEnabled(false);
        m_ui->imageLabel->hide();
    }
}

void OutlookDialog::on_LoginEdit_textChanged(const QString &arg1)
{
    Q_UNUSED(arg1)
    updateButtons();
}

} // namespace mirabold::ui::views
