/*
 * Tests the address book dialog, and the contact import opened from it, against a test server with
 * one logged-in account. The tests build on each other in their declared order: the first needs an
 * empty address book, the second creates Zoe, Adam and Mia, the following ones pick from these
 * three rows, and the last imports three more. Reordering them or running one alone changes what
 * it finds. Form gives access to the dialog's widgets, while message boxes and nested dialogs are
 * answered from timers during the calls that open them.
 */
#include "app/configuration.h"
#include "clientfixture.h"
#include "core/miraboldservice.h"
#include "core/records/contactmodel.h"
#include "messageboxanswer.h"
#include "resourcesinit.h"
#include "ui/views/addressbookdialog.h"
#include "ui/views/contactsimportdialog.h"
#include "ui/views/outlookdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::MiraboldService;
using mirabold::core::records::ContactModel;
using mirabold::ui::views::AddressBookDialog;
using mirabold::ui::views::ContactsImportDialog;
using mirabold::ui::views::OutlookDialog;

namespace {

// Finds the widgets by object name once. They belong to the dialog, so a Form must not be used
// after its dialog is gone.
struct Form
{
    explicit Form(QWidget &dialog)
        : table(dialog.findChild<QTableWidget *>(QStringLiteral("AddressBookTable")))
        , selectAll(dialog.findChild<QCheckBox *>(QStringLiteral("selectAllCheckBox")))
        , loading(dialog.findChild<QLabel *>(QStringLiteral("loadingLabel")))
        , import(dialog.findChild<QPushButton *>(QStringLiteral("ImportBut")))
        , add(dialog.findChild<QPushButton *>(QStringLiteral("addButton")))
    { }
    // Column 0 holds the check boxes as cell widgets, column 1 the full name and column 2 the
    // address.
    QCheckBox *box(int row) const { return qobject_cast<QCheckBox *>(table->cellWidget(row, 0)); }
    QStringList emails() const
    {
        QStringList out;
        for (int row = 0; row < table->rowCount(); ++row)
            out.append(table->item(row, 2)->text());
        return out;
    }
    // Asks isHidden() because isVisible() is also false for a label in a dialog that was never
    // shown, as in the first tests. It tells only that loading has ended, not that it succeeded.
    bool loaded() const { return loading->isHidden(); }

    QTableWidget *table;
    QCheckBox *selectAll;
    QLabel *loading;
    QPushButton *import;
    QPushButton *add;
};

} // namespace

class TestAddressBookDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void emptyAddressBookStillOffersImport();
    void rowsInServiceOrderAndSelectAll();
    void addSelectedNeedsAChoice();
    void escapeClosesWithoutPicking();
    void failedAnswerSaysSo();
    void importedContactsCanBePicked();

private:
    void createContact(const QString &first, const QString &last, const QString &email);

    ClientFixture m_fixture;
    QTemporaryDir m_folder;
};

void TestAddressBookDialog::initTestCase()
{
    initMiraboldResources();
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

void TestAddressBookDialog::cleanupTestCase()
{
    m_fixture.server().stop();
}

// Keeps a fault armed by one test from reaching the requests of the next.
void TestAddressBookDialog::init()
{
    m_fixture.server().clearFaults();
}

void TestAddressBookDialog::createContact(const QString &first, const QString &last, const QString &email)
{
    MiraboldService *service = MiraboldService::instance();
    const ContactModel contact(first, last, email);
    // Has to listen before the request is sent, or a quick answer could be missed.
    QSignalSpy results(service, &MiraboldService::apiResultAvailable);
    const int request = service->createContact(&contact);
    QVERIFY(request > 0);
    // The signal reports the results of all requests, so the wait goes by the request number in
    // its first argument. It ends with any answer to this request, whether or not the contact was
    // created.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &signal : results)
                if (signal.at(0).toInt() == request)
                    return true;
            return false;
        },
        20000));
}

void TestAddressBookDialog::emptyAddressBookStillOffersImport()
{
    AddressBookDialog dialog;
    Form form(dialog);
    QVERIFY(!form.import->isEnabled()); // until the address book has come
    QTRY_VERIFY(form.loaded());
    QCOMPARE(form.table->rowCount(), 0);
    QVERIFY(form.import->isEnabled());
}

void TestAddressBookDialog::rowsInServiceOrderAndSelectAll()
{
    createContact(QStringLiteral("Zoe"), QStringLiteral("Young"), QStringLiteral("zoe@example.com"));
    createContact(QStringLiteral("Adam"), QStringLiteral("Abel"), QStringLiteral("adam@example.com"));
    createContact(QStringLiteral("Mia"), QStringLiteral("Moss"), QStringLiteral("mia@example.com"));
    AddressBookDialog dialog;
    Form form(dialog);
    QTRY_VERIFY(form.loaded());
    // Not sorted: as the service lists them.
    QCOMPARE(form.emails(), QStringList({ "zoe@example.com", "adam@example.com", "mia@example.com" }));
    QCOMPARE(form.table->item(1, 1)->text(), QStringLiteral("Adam Abel"));

    // One row is ticked beforehand to show that "select all" sets every box; if it toggled them,
    // Adam would be missing from the selection.
    form.box(1)->click();
    form.selectAll->click();
    QCOMPARE(dialog.selectedEmails(), form.emails());
    form.selectAll->click();
    QVERIFY(dialog.selectedEmails().isEmpty());
    // Picked in any order, given in row order.
    form.box(2)->click();
    form.box(0)->click();
    QCOMPARE(dialog.selectedEmails(), QStringList({ "zoe@example.com", "mia@example.com" }));
}

void TestAddressBookDialog::addSelectedNeedsAChoice()
{
    AddressBookDialog dialog;
    Form form(dialog);
    dialog.show();
    QTRY_VERIFY(form.loaded());
    // Created before the click, since the message box may block inside it until somebody answers.
    MessageBoxAnswer answer;
    form.add->click();
    QTRY_COMPARE(answer.texts(), QStringList { "Please select email(s)" });
    QCOMPARE(answer.titles(), QStringList { "Mirabold" });
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog nobody has closed yet, so the visibility check above
    // is what shows that it stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    form.box(0)->click();
    form.add->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedEmails(), QStringList { "zoe@example.com" });
}

void TestAddressBookDialog::escapeClosesWithoutPicking()
{
    AddressBookDialog dialog;
    Form form(dialog);
    dialog.show();
    QTRY_VERIFY(form.loaded());
    form.box(0)->click();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void TestAddressBookDialog::failedAnswerSaysSo()
{
    QVERIFY(m_fixture.server().armFault(QStringLiteral("addressbook/get_contacts"), QStringLiteral("error"), 1));
    // Must be in place before the dialog asks for the contacts, as the failed answer opens a
    // message box.
    MessageBoxAnswer answer;
    AddressBookDialog dialog;
    Form form(dialog);
    dialog.show();
    QTRY_COMPARE(answer.texts(), QStringList { "Undefined network error" });
    QCOMPARE(answer.titles(), QStringList { "Mirabold" });
    // After a failure the loading label goes away too, but import stays disabled, unlike with an
    // empty address book that was loaded properly.
    QVERIFY(form.loaded());
    QVERIFY(!form.import->isEnabled());
}

void TestAddressBookDialog::importedContactsCanBePicked()
{
    // Adam exists already; Lena and Karl are new, and Karl has a second
    // address in the same card.
    const QByteArray cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Abel;Adam;;;\r\nEMAIL:adam@example.com\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lind;Lena;;;\r\nEMAIL:lena@example.com\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Kurz;Karl;;;\r\nEMAIL:karl@example.com\r\n"
                             "EMAIL:karl@home.example\r\nEND:VCARD\r\n";
    QFile file(m_folder.filePath(QStringLiteral("export.vcf")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(cards) == cards.size());
    file.close();
    // The local import source reads its cards from this folder.
    Configuration::instance()->setValue(QStringLiteral("Contacts.vCardFolder"), m_folder.path());

    AddressBookDialog dialog;
    Form form(dialog);
    dialog.show();
    QTRY_VERIFY(form.loaded());
    QCOMPARE(form.table->rowCount(), 3);

    // A person's steps: the local source (the default), select all, Import,
    // leave Adam as he is, Import, close.
    MessageBoxAnswer answer;
    // The list is both the record compared at the end and the state of the script: its size tells
    // which step comes next, so a step cannot run twice or out of turn.
    QStringList steps;
    QTimer person;
    connect(&person, &QTimer::timeout, this, [&] {
        // Message boxes are neither of the two dialog types, so this timer leaves them to the
        // answer helper.
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *choice = qobject_cast<ContactsImportDialog *>(modal)) {
            const bool local = choice->findChild<QRadioButton *>(QStringLiteral("OutlookRadio"))->isChecked();
            steps.append(local ? QStringLiteral("source") : QStringLiteral("web chosen"));
            choice->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            return;
        }
        auto *import = qobject_cast<OutlookDialog *>(modal);
        if (!import)
            return;
        QPushButton *ok = import->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        auto *table = import->findChild<QTableWidget *>();
        // A disabled Ok button means the dialog is not ready yet; a later tick tries again.
        if (!ok->isEnabled())
            return;
        // Three cards give four rows, because Karl has two addresses. After the first import only
        // Adam, who exists already, is left as the single row.
        if (steps.size() == 1 && table->rowCount() == 4) {
            steps.append(QStringLiteral("all"));
            import->findChild<QCheckBox *>(QStringLiteral("checkBox"))->click();
            ok->click();
        } else if (steps.size() == 2 && table->rowCount() == 1) {
            steps.append(QStringLiteral("update offered"));
            ok->click();
        } else if (steps.size() == 3 && import->importFinished()) {
            steps.append(QStringLiteral("close"));
            import->reject();
        }
    });
    person.start(10);
    // Returns only when the import dialogs are closed. The timer plays the whole script in their
    // event loops, so the steps can be compared right after it.
    form.import->click();
    QCOMPARE(steps, QStringList({ "source", "all", "update offered", "close" }));
    QCOMPARE(answer.texts(), QStringList { "All contacts imported successfully" });

    // The address book is fetched again and shows the new contacts.
    QTRY_VERIFY(form.loaded() && form.table->rowCount() == 6);
    QCOMPARE(form.emails().mid(3), QStringList({ "lena@example.com", "karl@example.com", "karl@home.example" }));
    // Row 5 is ticked before row 3, and the selection still comes in row order, Lena first.
    form.box(5)->click();
    form.box(3)->click();
    QCOMPARE(dialog.selectedEmails(), QStringList({ "lena@example.com", "karl@home.example" }));
}

QTEST_MAIN(TestAddressBookDialog)
#include "tst_addressbookdialog.moc"
