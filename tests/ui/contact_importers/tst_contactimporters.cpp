/*
 * Checks the contact importers: matching against an existing address book, uploading through the
 * service one call at a time, and reading from vCard files or a CardDAV server. Qt Test runs the
 * slots in the order of declaration, and the refused upload needs a service without a login, so it
 * stands before the tests that call logIn(). The login then stays in the shared service. Faults
 * and request counts are cleared before each test, so the counts compared belong to that test
 * alone. Tests that need the CardDAV server skip themselves when no address book could be set up.
 */
#include "app/configuration.h"
#include "app/mbexception.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/contactmodel.h"
#include "radicaleprocess.h"
#include "ui/contact_importers/gmailcontactimporter.h"
#include "ui/contact_importers/outlookcontactimporter.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using mirabold::Configuration;
using mirabold::MBExceptionPtr;
using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::ContactModel;
using mirabold::ui::ContactImporters::GMailContactImporter;
using mirabold::ui::ContactImporters::OutlookContactImporter;
using ContactList = mirabold::ui::models::IContactListImporter::ContactList;
using ExistingList = mirabold::ui::models::IContactListImporter::ExistingList;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("radicale-pass");
// More than one fetch of cards holds (50).
constexpr int kCards = 60;

ContactList contacts(const QStringList &emails)
{
    ContactList out;
    for (const QString &email : emails)
        out.append(ContactList::value_type::create(QStringLiteral("First ") + email.left(1),
                                                   QStringLiteral("Last ") + email.left(1), email));
    return out;
}

QStringList emailsOf(const ContactList &list)
{
    QStringList out;
    for (const auto &contact : list)
        out.append(contact->email() + QLatin1Char('#') + QString::number(contact->userId()));
    return out;
}

// Passes a TCP connection on to a server and cuts it once the answers have
// carried a given number of bytes: a connection lost in the middle of a
// reply, which no real server does on request.
class CuttingRelay final : public QTcpServer
{
public:
    explicit CuttingRelay(quint16 target)
        : m_target(target)
    {
        connect(this, &QTcpServer::newConnection, this, &CuttingRelay::accept);
        // No port is given, so the system picks a free one; callers read it from serverPort().
        listen(QHostAddress::LocalHost);
    }
    qint64 relayed() const { return m_relayed; }
    // The limit counts from the creation of the relay, over all its connections, and not from this
    // call. A caller has to add what relayed() already reports.
    void cutAfter(qint64 bytes) { m_cutAfter = bytes; }

private:
    void accept()
    {
        while (QTcpSocket *client = nextPendingConnection()) {
            // A child of the client socket, so deleting the client removes both ends of the pair.
            auto *server = new QTcpSocket(client);
            server->connectToHost(QHostAddress::LocalHost, m_target);
            connect(client, &QTcpSocket::readyRead, server, [client, server] {
                // Bytes that arrive before the server side is connected stay in the client's
                // buffer; the connected handler below sends them on. Without that handler an early
                // request would be stuck until more data came.
                if (server->state() == QAbstractSocket::ConnectedState)
                    server->write(client->readAll());
            });
            connect(server, &QTcpSocket::connected, client, [client, server] { server->write(client->readAll()); });
            connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
                QByteArray data = server->readAll();
                // With 100 bytes relayed, a limit of 150 and 80 bytes of new data, 180 reaches the
                // limit, so 50 bytes go out and the connection is cut. Afterwards the count equals
                // the limit, so further data on another connection is cut with nothing passed on.
                if (m_cutAfter >= 0 && m_relayed + data.size() >= m_cutAfter) {
                    client->write(data.left(int(m_cutAfter - m_relayed)));
                    // abort() discards what is still in the write buffer, so the last bytes have
                    // to be pushed out first.
                    client->flush();
                    m_relayed = m_cutAfter;
                    client->abort();
                    // Deferred, because the server socket is a child of the client and its own
                    // readyRead is still being handled here.
                    client->deleteLater();
                    return;
                }
                m_relayed += data.size();
                client->write(data);
            });
            // disconnectFromHost() first writes out pending data, so an answer that ends with the
            // server closing still arrives whole.
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }

    quint16 m_target;
    qint64 m_relayed = 0;
    // A negative limit means no cut, which is how the relay starts.
    qint64 m_cutAfter = -1;
};

} // namespace

class TestContactImporters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void findExisting_data();
    void findExisting();

    // Before the login: the service takes no call.
    void refusedCallsStillEndTheUpload();

    void uploadsOneAtATimeAndKeepsEarlierLines();
    void emptyListAnswersAtOnce();
    void cancelStopsAfterTheCallInFlight();
    void networkErrorIsSignalledAndTheUploadGoesOn();

    void localReader_data();
    void localReader();
    void webReaderFailures_data();
    void webReaderFailures();
    void webReaderCutMidwayKeepsWhatArrived();

private:
    void logIn();
    QStringList upload(OutlookContactImporter &importer, ContactList *list);

    ClientFixture m_fixture;
    ServerProcess &m_server = m_fixture.server();
    MiraboldService *m_service = nullptr;
    RadicaleProcess m_radicale;
    // Stays invalid when Radicale is not installed; the web reader tests take that as their sign
    // to skip.
    QUrl m_book;
};

void TestContactImporters::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    m_service = MiraboldService::instance();
    // Radicale is optional: without it the other tests still run. Once it is found, a failure to
    // start it or to fill the book fails the whole run.
    if (!RadicaleProcess::programPath().isEmpty()) {
        QVERIFY2(m_radicale.start(kUser, kPassword, &error), qPrintable(error));
        m_book = m_radicale.createAddressBook(QStringLiteral("contacts"), &error);
        QVERIFY2(m_book.isValid(), qPrintable(error));
        for (int i = 0; i < kCards; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The note makes each card longer than 200 bytes, so the 60 cards make up more than
            // 12000 bytes. The cut 40 bytes before the end is then small against a single card.
            const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-" + n + "\r\nN:Person" + n
                + ";Number;;;\r\nFN:Number Person" + n + "\r\nEMAIL:person" + n
                + "@example.com\r\nNOTE:" + QByteArray(200, 'x') + "\r\nEND:VCARD\r\n";
            QVERIFY2(m_radicale.putCard(m_book, QStringLiteral("card-%1.vcf").arg(i), card, &error), qPrintable(error));
        }
    }
}

void TestContactImporters::cleanupTestCase()
{
    m_server.stop();
}

// Runs before each test and before each data row. Counts still add up within one test, which the
// upload tests make use of.
void TestContactImporters::init()
{
    m_server.clearFaults();
    m_server.resetStats();
}

void TestContactImporters::logIn()
{
    // The service keeps its login between tests, so only the first caller logs in. Calling this in
    // each test that needs it also lets such a test be run alone.
    if (m_service->isLoggedIn())
        return;
    QString error;
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
}

// Runs one upload to its end and returns the report lines. Failures come back as marker strings,
// so the caller's comparison fails with a readable value.
QStringList TestContactImporters::upload(OutlookContactImporter &importer, ContactList *list)
{
    QSignalSpy done(&importer, &OutlookContactImporter::ServerResponse);
    importer.uploadContacts(list);
    // An upload with nothing to wait for answers inside uploadContacts(). The spy is therefore
    // looked at first: wait() reacts only to a new signal and would run into its timeout.
    if (done.isEmpty() && !done.wait(20000))
        return { QStringLiteral("<no ServerResponse>") };
    return done.count() == 1 ? done.at(0).at(0).toStringList() : QStringList { QStringLiteral("<twice>") };
}

void TestContactImporters::findExisting_data()
{
    QTest::addColumn<QStringList>("existing"); // "email#userId"
    QTest::addColumn<QStringList>("imported");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("duplicates");

    QTest::newRow("duplicates take the existing user id")
        << QStringList { "a@example.com#7", "c@example.com#9" }
        << QStringList { "a@example.com", "b@example.com", "a@example.com", "c@example.com" } << true
        << QStringList { "b@example.com#0" } << QStringList { "a@example.com#7", "a@example.com#7", "c@example.com#9" };
    QTest::newRow("letter case counts") << QStringList { "A@Example.com#3" } << QStringList { "a@example.com" } << true
                                        << QStringList { "a@example.com#0" } << QStringList {};
    // Without remove the match appears in both lists, and the entry in the import list has taken
    // over id 3 as well.
    QTest::newRow("kept in the list without remove")
        << QStringList { "a@example.com#3" } << QStringList { "a@example.com", "b@example.com" } << false
        << QStringList { "a@example.com#3", "b@example.com#0" } << QStringList { "a@example.com#3" };
    QTest::newRow("the first match wins")
        << QStringList { "a@example.com#1", "a@example.com#2" } << QStringList { "a@example.com" } << true
        << QStringList {} << QStringList { "a@example.com#1" };
}

void TestContactImporters::findExisting()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, imported);
    QFETCH(bool, remove);
    QFETCH(QStringList, left);
    QFETCH(QStringList, duplicates);

    QList<ContactModel> records;
    for (const QString &entry : existing) {
        ContactModel record(QString(), QString(), entry.section(QLatin1Char('#'), 0, 0));
        record.setUserId(entry.section(QLatin1Char('#'), 1).toInt());
        records.append(record);
    }
    ExistingList book;
    // The book holds pointers into records, so they are taken only after the list is complete; a
    // later append could move the elements. qAsConst keeps the loop from detaching the list.
    for (const ContactModel &record : qAsConst(records))
        book.append(&record);
    ContactList list = contacts(imported);
    ContactList found = contacts({ "stale@example.com" }); // emptied first
    OutlookContactImporter importer(m_service);
    importer.findExisting(book, &list, &found, remove);
    QCOMPARE(emailsOf(list), left);
    QCOMPARE(emailsOf(found), duplicates);
}

void TestContactImporters::refusedCallsStillEndTheUpload()
{
    // The precondition of this test: once any other test has logged in, the calls would no longer
    // be refused.
    QVERIFY(!m_service->isLoggedIn());
    OutlookContactImporter importer(m_service);
    ContactList list = contacts({ "a@example.com", "b@example.com" });
    // The spy has to exist before the upload, because the answer comes while uploadContacts() is
    // still running.
    QSignalSpy done(&importer, &OutlookContactImporter::ServerResponse);
    importer.uploadContacts(&list);
    // No call was issued, so nothing would ever move the upload on: it ends
    // at once, one line per contact.
    QCOMPARE(done.count(), 1);
    const QStringList lines = done.at(0).at(0).toStringList();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("Contact(First a, Last a, a@example.com): ")),
             qPrintable(lines.at(0)));
    // Shows that the calls were refused on the client's side and nothing reached the server.
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(0));
}

void TestContactImporters::uploadsOneAtATimeAndKeepsEarlierLines()
{
    logIn();
    OutlookContactImporter importer(m_service);
    ContactList first = contacts({ "one@example.com", "not-an-address", "three@example.com" });
    const QStringList lines = upload(importer, &first);
    // Only failures are reported, so three contacts with one bad address give a single line.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("Contact(First n, Last n, not-an-address): ")),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(0).contains(QLatin1String("not a valid e-mail address")), qPrintable(lines.at(0)));
    // The refusal of the second contact did not keep the third from being sent.
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(3));

    // A second upload by the same importer reports the earlier line as well.
    ContactList second = contacts({ "four@example.com" });
    QCOMPARE(upload(importer, &second), lines);
    // Three calls from the first upload and one from the second; the count is not reset between
    // them.
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(4));
}

void TestContactImporters::emptyListAnswersAtOnce()
{
    logIn();
    OutlookContactImporter importer(m_service);
    ContactList empty;
    QSignalSpy done(&importer, &OutlookContactImporter::ServerResponse);
    importer.uploadContacts(&empty);
    // Checked without waiting: with no call to make, the signal has to be emitted before
    // uploadContacts() returns.
    QCOMPARE(done.count(), 1);
    QVERIFY(done.at(0).at(0).toStringList().isEmpty());
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(0));
}

void TestContactImporters::cancelStopsAfterTheCallInFlight()
{
    logIn();
    OutlookContactImporter importer(m_service);
    // All refused: a call made after the cancel would add a line.
    ContactList list = contacts({ "bad-1", "bad-2", "bad-3" });
    QSignalSpy done(&importer, &OutlookContactImporter::ServerResponse);
    QSignalSpy results(m_service, &MiraboldService::apiResultAvailable);
    importer.uploadContacts(&list);
    // The first call is already on its way here, so the cancel can only hold back the contacts
    // after it.
    importer.cancel();
    QVERIFY(results.wait(20000));
    // An answer asked for after the one in flight: by then a further
    // create-contact call would have been made.
    QSignalSpy user(m_service, &MiraboldService::apiResultAvailable);
    const int userRequest = m_service->getUser();
    // Results of other calls may arrive as well, so the wait ends only when one carries the number
    // of this request as its first argument.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &signal : user)
                if (signal.at(0).toInt() == userRequest)
                    return true;
            return false;
        },
        20000));
    // A cancelled upload does not announce its end, so a caller must not wait for ServerResponse
    // after cancel().
    QCOMPARE(done.count(), 0);
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(1));
    // The refusal in flight was still written down.
    ContactList empty;
    // An importer hands out its earlier lines with a later upload, so an empty one brings the line
    // for "bad-1" to light without another call.
    QCOMPARE(upload(importer, &empty).size(), 1);
}

void TestContactImporters::networkErrorIsSignalledAndTheUploadGoesOn()
{
    logIn();
    // The answer is cut once its headers are out; the small request had gone
    // out whole, so Qt does not send it again.
    QVERIFY(m_server.armFault(QStringLiteral("addressbook/create_contact"), QStringLiteral("drop"), 1));
    OutlookContactImporter importer(m_service);
    QStringList networkErrors;
    // The text is copied inside the handler, so the test does not depend on how long the result
    // object lives.
    connect(&importer, &OutlookContactImporter::NetworkError, this,
            [&](AbstractApiCommandResult *result) { networkErrors.append(result->errorText()); });
    ContactList list = contacts({ "lost@example.com", "kept@example.com" });
    const QStringList lines = upload(importer, &list);
    QCOMPARE(networkErrors.size(), 1);
    // The lost contact also gets a report line, in addition to the signal; the contact after it
    // was accepted and has none.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).startsWith(QLatin1String("Contact(First l, Last l, lost@example.com): ")),
             qPrintable(lines.at(0)));
    // One request for each contact: a count of 3 would mean that the lost one had been sent again.
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/create_contact")), qint64(2));
}

void TestContactImporters::localReader_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("code"); // 0: no exception
    QTest::newRow("real exports") << QStringLiteral(VCARDS_DIR) << 21 << 0;
    QTest::newRow("empty folder") << QDir::tempPath() + QStringLiteral("/mirabold-empty-contacts") << 0 << 0;
    // The expected count plays no part in this row, since the exception leaves the list empty.
    QTest::newRow("missing folder") << QStringLiteral("/nonexistent/Contacts") << 0 << 2;
}

void TestContactImporters::localReader()
{
    QFETCH(QString, folder);
    QFETCH(int, count);
    QFETCH(int, code);
    // Creates the folder if needed and insists that it is empty, as leftovers from elsewhere would
    // change the count.
    if (folder.endsWith(QLatin1String("empty-contacts")))
        QVERIFY(QDir().mkpath(folder) && QDir(folder).isEmpty());
    Configuration::instance()->setValue(QStringLiteral("Contacts.vCardFolder"), folder);
    OutlookContactImporter importer(m_service);
    QVERIFY(!importer.needsCredentials());
    // Starts with an entry in the list to show that reading replaces the contents and does not add
    // to them.
    ContactList read = contacts({ "stale@example.com" });
    try {
        importer.importContacts(QString(), QString(), &read);
        // Reached only if nothing was thrown, so a row that expects an exception fails here when
        // none comes.
        QCOMPARE(code, 0);
        QCOMPARE(read.size(), count);
    } catch (const MBExceptionPtr &exception) {
        QCOMPARE(int(exception->code()), code);
        QVERIFY2(exception->message().contains(folder), qPrintable(exception->message()));
        // The old entry has to be gone even when the read fails.
        QVERIFY(read.isEmpty());
    }
}

void TestContactImporters::webReaderFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("right password") << "" << kPassword << quint32(0) << "";
    QTest::newRow("wrong password") << ""
                                    << "wrong" << quint32(1) << "Incorrect login or password";
    // Nothing is expected to listen on this local port, so the connection is refused at once and
    // no timeout is needed.
    QTest::newRow("unreachable") << "http://127.0.0.1:1/anna/contacts/" << kPassword
                                 << mirabold::MBException::genericFailure << "refused";
}

void TestContactImporters::webReaderFailures()
{
    if (!m_book.isValid())
        QSKIP("radicale is not installed");
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(quint32, code);
    QFETCH(QString, message);
    // A row with an empty address uses the book filled in initTestCase(); any other address is
    // taken as it stands.
    Configuration::instance()->setValue(QStringLiteral("Contacts.cardDavAddressBook"),
                                        address.isEmpty() ? m_book.toString() : address);
    GMailContactImporter importer(m_service);
    QVERIFY(importer.needsCredentials());
    QSignalSpy unexpected(&importer, &GMailContactImporter::UnexpectedError);
    ContactList read;
    try {
        importer.importContacts(kUser, password, &read);
        QCOMPARE(code, quint32(0));
        // All cards have to arrive, which takes more than one fetch.
        QCOMPARE(read.size(), kCards);
    } catch (const MBExceptionPtr &exception) {
        QCOMPARE(exception->code(), code);
        QVERIFY2(exception->message().contains(message, Qt::CaseInsensitive), qPrintable(exception->message()));
    }
    // A wrong password or a refused connection is reported by exception alone, and not a second
    // time through the signal.
    QCOMPARE(unexpected.count(), 0);
}

void TestContactImporters::webReaderCutMidwayKeepsWhatArrived()
{
    if (!m_book.isValid())
        QSKIP("radicale is not installed");
    CuttingRelay relay(quint16(m_radicale.port()));
    QVERIFY(relay.isListening());
    QUrl address = m_book;
    // Only the port changes, so the reader asks for the same path but goes through the relay.
    address.setPort(relay.serverPort());
    Configuration::instance()->setValue(QStringLiteral("Contacts.cardDavAddressBook"), address.toString());

    GMailContactImporter importer(m_service);
    ContactList whole;
    // The undisturbed read serves twice: it gives the order of contacts to compare with, and it
    // lets the relay measure how many bytes a full read takes.
    importer.importContacts(kUser, kPassword, &whole);
    QCOMPARE(whole.size(), kCards);

    // Again, cut inside the answer of the second fetch: the first fetch's
    // cards and those of the second that arrived whole stay.
    const qint64 total = relay.relayed();
    // The relay has already counted one full read, and a second of the same size would end at 2 *
    // total. With a total of 20000 the cut comes at 39960, 40 bytes short of the end.
    relay.cutAfter(2 * total - 40);
    QSignalSpy unexpected(&importer, &GMailContactImporter::UnexpectedError);
    QStringList reasons;
    connect(&importer, &GMailContactImporter::UnexpectedError, this,
            [&](AbstractApiCommandResult *result) { reasons = result->errorMessages(); });
    ContactList part;
    // No exception is expected here: a connection lost midway is signalled, and the call returns
    // with what it has.
    importer.importContacts(kUser, kPassword, &part);
    QCOMPARE(unexpected.count(), 1);
    QCOMPARE(reasons.value(0), QStringLiteral("Undefined error"));
    // The general text comes first and one more message follows it; that one is not compared.
    QVERIFY2(reasons.size() == 2, qPrintable(reasons.join(QLatin1Char('/'))));
    // At least the 50 cards of the first fetch, but fewer than 60, since the cut has to cost at
    // least one card.
    QVERIFY2(part.size() >= 50 && part.size() < kCards, qPrintable(QString::number(part.size())));
    for (int i = 0; i < part.size(); ++i)
        QCOMPARE(part.at(i)->email(), whole.at(i)->email());
}

// No widgets are used, so the tests run without a GUI application and need no display.
QTEST_GUILESS_MAIN(TestContactImporters)
#include "tst_contactimporters.moc"
