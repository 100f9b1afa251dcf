/*
 * Runs the contact import dialog with two real sources, a folder of vCards and a CardDAV server,
 * and checks its table, buttons and messages. The same six cards feed both sources, and one of
 * them, Bo, is also listed as an existing contact so that the update step can be reached. Form
 * looks up the dialog's widgets by object name, and the tests work them as a user would. Reading
 * and importing finish later through the event loop, so results are awaited, while button states
 * are checked right after the click. The CardDAV test is skipped when its server program isn't
 * installed.
 */
#include "app/configuration.h"
#include "clientfixture.h"
#include "core/miraboldservice.h"
#include "core/records/contactmodel.h"
#include "messageboxanswer.h"
#include "radicaleprocess.h"
#include "resourcesinit.h"
#include "ui/contact_importers/gmailcontactimporter.h"
#include "ui/contact_importers/outlookcontactimporter.h"
#include "ui/views/outlookdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::MiraboldService;
using mirabold::core::records::ContactModel;
using mirabold::ui::ContactImporters::GMailContactImporter;
using mirabold::ui::ContactImporters::OutlookContactImporter;
using mirabold::ui::views::OutlookDialog;
using ExistingList = mirabold::ui::models::IContactListImporter::ExistingList;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("dialog-pass");

// Builds a vCard 3.0 text with the CRLF line ends the format asks for. For Alma Berg it gives UID
// AlmaBerg, N:Berg;Alma;;; and FN:Alma Berg. An empty email leaves the EMAIL line out altogether,
// which makes a contact that can't be imported.
QByteArray card(const QByteArray &given, const QByteArray &family, const QByteArray &email)
{
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + given + family + "\r\nN:" + family + ";" + given
        + ";;;\r\nFN:" + given + " " + family + "\r\n";
    if (!email.isEmpty())
        out += "EMAIL:" + email + "\r\n";
    return out + "END:VCARD\r\n";
}

// The order is deliberately unsorted, so a table in source order would fail. Gus has no address
// and tests the row that can't be selected.
const QList<QByteArray> kCards { card("Carl", "Diaz", "carl@example.com"), card("Alma", "Berg", "alma@example.com"),
                                 card("Eve", "Falk", "eve@example.com"),   card("Bo", "Ek", "bo@example.com"),
                                 card("Dan", "Cole", "dan@example.com"),   card("Gus", "Nomail", "") };

// Holds plain pointers to widgets owned by the dialog, so it must not be used after the dialog is
// gone. findChild returns null for an unknown object name, so renaming a widget in the dialog
// breaks the tests here.
struct Form
{
    explicit Form(OutlookDialog &dialog)
        : table(dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget")))
        , label(dialog.findChild<QLabel *>(QStringLiteral("label")))
        , selectAll(dialog.findChild<QCheckBox *>(QStringLiteral("checkBox")))
        , buttons(dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox")))
        , login(dialog.findChild<QLineEdit *>(QStringLiteral("LoginEdit")))
        , password(dialog.findChild<QLineEdit *>(QStringLiteral("PwdEdit")))
        , loginButton(dialog.findChild<QPushButton *>(QStringLiteral("LoginBut")))
        , loginGroup(dialog.findChild<QGroupBox *>(QStringLiteral("LoginGroup")))
    { }
    QPushButton *ok() const { return buttons->button(QDialogButtonBox::Ok); }
    QPushButton *cancel() const { return buttons->button(QDialogButtonBox::Cancel); }
    // Column 0 holds the check box as a cell widget; the cast gives null if the cell holds
    // something else.
    QCheckBox *box(int row) const { return qobject_cast<QCheckBox *>(table->cellWidget(row, 0)); }
    // Reads the table afresh on each call, since its rows change between import steps. Each row
    // needs an item in the column asked for; here 1 is the name and 2 the address.
    QStringList column(int column) const
    {
        QStringList out;
        for (int row = 0; row < table->rowCount(); ++row)
            out.append(table->item(row, column)->text());
        return out;
    }
    // Gives -1 if the address isn't in the table. Look a row up again after each import step,
    // because rows move when contacts are taken out.
    int rowOf(const QString &email) const { return column(2).indexOf(email); }

    QTableWidget *table;
    QLabel *label;
    QCheckBox *selectAll;
    QDialogButtonBox *buttons;
    QLineEdit *login;
    QLineEdit *password;
    QPushButton *loginButton;
    QGroupBox *loginGroup;
};

} // namespace

class TestOutlookDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsSortedAndHoldsImportOffWhileReading();
    void updateModeAndSetAsideContacts();
    void loginNeedsBothFieldsAndSurvivesAWrongPassword();

private:
    ClientFixture m_fixture;
    QTemporaryDir m_folder;
    RadicaleProcess m_radicale;
    // Stays invalid when radicale isn't installed; the login test takes that as its sign to skip.
    QUrl m_book;
    // What the address book dialog would hand over.
    QList<ContactModel> m_records;
    // Holds pointers into m_records, so that list must not change once this one is filled.
    ExistingList m_existing;
};

void TestOutlookDialog::initTestCase()
{
    initMiraboldResources();
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    for (int i = 0; i < kCards.size(); ++i) {
        QFile file(m_folder.filePath(QStringLiteral("card-%1.vcf").arg(i)));
        // The file is closed at the end of each round, which writes the card out before a dialog
        // reads the folder.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kCards.at(i)) > 0);
    }
    Configuration::instance()->setValue(QStringLiteral("Contacts.vCardFolder"), m_folder.path());
    // Bo is in the address book already, with the service's user id.
    ContactModel bo(QStringLiteral("Bo"), QStringLiteral("Ek"), QStringLiteral("bo@example.com"));
    bo.setUserId(42);
    m_records.append(bo);
    // The address is taken after the append and after the user id is set; another append could
    // move the element and leave this pointer dangling.
    m_existing.append(&m_records.first());

    // The server gets the same cards as the folder, so both sources must yield six rows.
    if (!RadicaleProcess::programPath().isEmpty()) {
        QVERIFY2(m_radicale.start(kUser, kPassword, &error), qPrintable(error));
        m_book = m_radicale.createAddressBook(QStringLiteral("contacts"), &error);
        QVERIFY2(m_book.isValid(), qPrintable(error));
        for (int i = 0; i < kCards.size(); ++i)
            QVERIFY2(m_radicale.putCard(m_book, QStringLiteral("card-%1.vcf").arg(i), kCards.at(i), &error),
                     qPrintable(error));
        Configuration::instance()->setValue(QStringLiteral("Contacts.cardDavAddressBook"), m_book.toString());
    }
}

void TestOutlookDialog::cleanupTestCase()
{
    m_fixture.server().stop();
}

void TestOutlookDialog::readsSortedAndHoldsImportOffWhileReading()
{
    // Declared before the dialog so that it is destroyed after it, as the dialog works with a
    // pointer to it.
    OutlookContactImporter importer(MiraboldService::instance());
    OutlookDialog dialog(&importer, m_existing);
    Form form(dialog);
    dialog.show();
    QVERIFY(form.loginGroup->isHidden());
    // The reading runs: nothing to import yet, and Import stays off.
    QVERIFY(!form.ok()->isEnabled());
    QCOMPARE(form.ok()->text(), QStringLiteral("Import"));
    QTRY_COMPARE(form.table->rowCount(), 6);
    QVERIFY(form.ok()->isEnabled());
    QCOMPARE(form.label->text(), QStringLiteral("vCard folder contacts"));
    // The order follows the full name as shown. By family name Dan Cole would come second, ahead
    // of Carl Diaz and Bo Ek.
    QCOMPARE(form.column(1), QStringList({ "Alma Berg", "Bo Ek", "Carl Diaz", "Dan Cole", "Eve Falk", "Gus Nomail" }));
    // Each box still belongs to its own contact after the sort.
    QCOMPARE(form.column(2),
             QStringList({ "alma@example.com", "bo@example.com", "carl@example.com", "dan@example.com",
                           "eve@example.com", "" }));
    for (int row = 0; row < 6; ++row)
        QVERIFY(!form.box(row)->isChecked());

    // "Select all" takes every contact but the one without an address.
    form.selectAll->click();
    for (int row = 0; row < 5; ++row)
        QVERIFY(form.box(row)->isChecked());
    // Row 5 is Gus: his box is disabled, so selecting all must pass him over.
    QVERIFY(!form.box(5)->isEnabled() && !form.box(5)->isChecked());
    form.selectAll->click();
    for (int row = 0; row < 6; ++row)
        QVERIFY(!form.box(row)->isChecked());
}

void TestOutlookDialog::updateModeAndSetAsideContacts()
{
    ServerProcess &server = m_fixture.server();
    // Sets the counters back to zero, so the request counts below belong to this test alone.
    server.resetStats();
    OutlookContactImporter importer(MiraboldService::instance());
    OutlookDialog dialog(&importer, m_existing);
    Form form(dialog);
    dialog.show();
    QTRY_COMPARE(form.table->rowCount(), 6);
    MessageBoxAnswer answer;

    // Alma is new, Bo exists: Bo is offered as an update first.
    form.box(form.rowOf(QStringLiteral("alma@example.com")))->click();
    form.box(form.rowOf(QStringLiteral("bo@example.com")))->click();
    // With an existing contact ticked, the first OK sends nothing: it narrows the table to the
    // contacts that would be updated, here just Bo, and unticks them so that each update is a
    // separate decision.
    form.ok()->click();
    QCOMPARE(form.label->textFormat(), Qt::RichText);
    QVERIFY(form.label->text().contains(QLatin1String("Following contacts already exist in the list.")));
    QCOMPARE(form.column(2), QStringList { "bo@example.com" });
    QVERIFY(!form.box(0)->isChecked());
    QCOMPARE(server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(0));

    // Left unchecked, Bo is not updated and comes back with the others.
    form.ok()->click();
    QTRY_COMPARE(answer.texts(), QStringList { "All contacts imported successfully" });
    QCOMPARE(answer.titles(), QStringList { "Info" });
    // One request, for Alma alone: Bo was left unticked in the update step.
    QCOMPARE(server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(1));
    QVERIFY(dialog.importFinished());
    QCOMPARE(form.cancel()->text(), QStringLiteral("Close"));
    QCOMPARE(form.label->textFormat(), Qt::PlainText);
    // Alma has been imported and is gone from the table; Bo is back in his sorted place, unharmed
    // by the refusal.
    QCOMPARE(form.column(2),
             QStringList({ "bo@example.com", "carl@example.com", "dan@example.com", "eve@example.com", "" }));

    // Now Bo is taken as an update.
    form.box(form.rowOf(QStringLiteral("bo@example.com")))->click();
    form.ok()->click();
    QCOMPARE(form.column(2), QStringList { "bo@example.com" });
    form.box(0)->click();
    form.ok()->click();
    QTRY_COMPARE(answer.count(), 2);
    // The count is a running total: Alma's creation plus Bo's update, which goes through the same
    // create_contact request.
    QCOMPARE(server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(2));
    QCOMPARE(form.column(2), QStringList({ "carl@example.com", "dan@example.com", "eve@example.com", "" }));

    dialog.reject();
    QVERIFY(!dialog.isVisible());
}

// Follows the login button through its states: off until both fields have text, off again when one
// is cleared, off while reading, and on again after a failed login so that the user can retry.
void TestOutlookDialog::loginNeedsBothFieldsAndSurvivesAWrongPassword()
{
    if (!m_book.isValid())
        QSKIP("radicale is not installed");
    GMailContactImporter importer(MiraboldService::instance());
    OutlookDialog dialog(&importer, m_existing);
    Form form(dialog);
    dialog.show();
    QVERIFY(form.loginGroup->isVisible());
    QCOMPARE(form.label->text(), QStringLiteral("CardDAV contacts"));
    QVERIFY(!form.loginButton->isEnabled());
    QTest::keyClicks(form.login, kUser);
    QVERIFY(!form.loginButton->isEnabled());
    QTest::keyClicks(form.password, QStringLiteral("wrong"));
    QVERIFY(form.loginButton->isEnabled());
    form.login->clear();
    QVERIFY(!form.loginButton->isEnabled());
    QTest::keyClicks(form.login, kUser);

    MessageBoxAnswer answer;
    form.loginButton->click();
    // Held off while the reading runs.
    QVERIFY(!form.loginButton->isEnabled());
    QVERIFY(!form.ok()->isEnabled());
    QTRY_COMPARE(answer.texts(), QStringList { "Incorrect login or password" });
    QCOMPARE(answer.titles(), QStringList { "Error" });
    QTRY_VERIFY(form.loginButton->isEnabled());
    // The failed reading brought no contacts, so the login button comes back but Import doesn't.
    QVERIFY(!form.ok()->isEnabled());

    // Only the password is replaced; the login typed earlier must have survived the failure for
    // this attempt to work.
    form.password->clear();
    QTest::keyClicks(form.password, kPassword);
    form.loginButton->click();
    QTRY_COMPARE(form.table->rowCount(), 6);
    QVERIFY(form.ok()->isEnabled());
    // Still the one box from the wrong password: a successful reading shows no message.
    QCOMPARE(answer.count(), 1);
}

QTEST_MAIN(TestOutlookDialog)
#include "tst_outlookdialog.moc"
