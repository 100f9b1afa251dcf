/*
 * Runs the CardDAV address book reader against a live Radicale server, calling it by method name
 * through dynamicCall. The server, its address book and the expected rows are set up once by
 * initTestCase, and the later tests only read them. A read starts with InitContacts, whose number
 * tells whether the book was reached, and goes on by position through walk(), which turns the
 * answers into "first|last|email" rows. The tests cover batch sizes, failed logins and addresses,
 * certificate checks and the application proxy.
 */
#include "app/platform/automationobject.h"
#include "app/platform/carddavaccount.h"
#include "app/platform/contactsources.h"
#include "proxyprocess.h"
#include "radicaleprocess.h"

#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace mirabold::platform;

namespace {

// Also the first path segment of the address book, which the failure rows and the proxy test spell
// out as /anna/, so the three must change together.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("s3cret pass");

// Takes n as the raw structured value, so the caller supplies the semicolons and any escaping.
// With no emails the card gets no EMAIL line at all.
QByteArray card(const QByteArray &uid, const QByteArray &n, const QByteArray &fn, const QList<QByteArray> &emails)
{
    QByteArray out = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nN:" + n + "\r\nFN:" + fn + "\r\n";
    for (const QByteArray &email : emails)
        out += "EMAIL;TYPE=INTERNET:" + email + "\r\n";
    return out + "END:VCARD\r\n";
}

// Walks the helper as the web reader does, the count read before every
// position; "<invalid>" marks a position that did not answer.
QStringList walk(AutomationObject &helper)
{
    QStringList out;
    // The count is asked anew on each pass because it can grow during the walk: it starts at 4 for
    // four cards and becomes 5 once the card with two addresses is fetched.
    for (int i = 0; i < helper.dynamicCall(QStringLiteral("GetContactsCount()")).toInt(); ++i) {
        const QVariant first = helper.dynamicCall(QStringLiteral("GetFirstName(int)"), { i });
        const QVariant last = helper.dynamicCall(QStringLiteral("GetLastName(int)"), { i });
        const QVariant email = helper.dynamicCall(QStringLiteral("GetEmail(int)"), { i });
        // Validity is tested, not emptiness: a card without an address answers with valid empty
        // texts and gives a row such as "Front Desk||". Stopping here leaves a row that matches no
        // expected one.
        if (!first.isValid() || !last.isValid() || !email.isValid()) {
            out.append(QStringLiteral("<invalid>"));
            break;
        }
        out.append(first.toString() + QLatin1Char('|') + last.toString() + QLatin1Char('|') + email.toString());
    }
    return out;
}

} // namespace

// Qt Test runs initTestCase once before the other slots and feeds each test the rows of the slot
// with the same name and "_data" added.
class TestCardDavAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsEveryAddressInBatches_data();
    void readsEveryAddressInBatches();
    void initFailures_data();
    void initFailures();
    void httpsTrustsTheGivenCaOnly_data();
    void httpsTrustsTheGivenCaOnly();
    void goesThroughTheApplicationProxy();

private:
    std::unique_ptr<AutomationObject> helper(const QUrl &url, const QString &caFile = {});

    // A member, so that one server process lasts through all test functions; the HTTPS test starts
    // its own.
    RadicaleProcess m_radicale;
    QUrl m_book;
    // One row per address in the form walk() gives, in upload order. The tests do not rely on the
    // server listing the cards in that order.
    QStringList m_expected;
};

// An empty caFile leaves the option empty, which the HTTPS test uses for the case with the system
// CAs alone.
std::unique_ptr<AutomationObject> TestCardDavAccount::helper(const QUrl &url, const QString &caFile)
{
    AutomationObject::Options options;
    options.addressBookUrl = url;
    options.caCertificatesFile = caFile;
    return createAutomationObject(contactSourceControl(ContactSource::WebAddressBook), options);
}

void TestCardDavAccount::initTestCase()
{
    // Skipping here skips the whole class, since none of the tests could run without the server.
    if (RadicaleProcess::programPath().isEmpty())
        QSKIP("radicale is not installed (scripts/setup installs it)");
    QString error;
    QVERIFY2(m_radicale.start(kUser, kPassword, &error), qPrintable(error));
    m_book = m_radicale.createAddressBook(QStringLiteral("contacts"), &error);
    QVERIFY2(m_book.isValid(), qPrintable(error));
    // The four cards differ in what they exercise: two addresses, one address, neither name parts
    // nor address, and letters outside ASCII. That makes 2 + 1 + 1 + 1 = 5 rows.
    const QList<QPair<QString, QByteArray>> cards {
        { "anna.vcf", card("u-anna", "Berg;Anna;;;", "Anna Berg", { "anna@work.example", "anna@home.example" }) },
        { "bo.vcf", card("u-bo", "Ek;Bo;;;", "Bo Ek", { "bo@example.com" }) },
        { "desk.vcf", card("u-desk", ";;;;", "Front Desk", {}) },
        { "eva.vcf",
          card("u-eva", QString::fromUtf8("Åström;Eva;;;").toUtf8(), QString::fromUtf8("Eva Åström").toUtf8(),
               { "eva@example.se" }) },
    };
    for (const auto &entry : cards)
        QVERIFY2(m_radicale.putCard(m_book, entry.first, entry.second, &error), qPrintable(error));
    // The third card has an empty N, so its formatted name is expected in the place of the first
    // name, with last name and address empty.
    m_expected = QStringList { "Anna|Berg|anna@work.example", "Anna|Berg|anna@home.example", "Bo|Ek|bo@example.com",
                               "Front Desk||", QString::fromUtf8("Eva|Åström|eva@example.se") };
}

void TestCardDavAccount::readsEveryAddressInBatches_data()
{
    // With four cards, 1 takes one card at a time, 2 divides them evenly and 50 is more than there
    // are.
    QTest::addColumn<int>("batchSize");
    QTest::newRow("one card per fetch") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("all at once") << 50;
}

void TestCardDavAccount::readsEveryAddressInBatches()
{
    QFETCH(int, batchSize);
    // Built directly and not through helper(), because setBatchSize belongs to the concrete class.
    CardDavAccount account(m_book, QString());
    account.setBatchSize(batchSize);
    QCOMPARE(account.dynamicCall(QStringLiteral("InitContacts(QString,QString)"), { kUser, kPassword }).toInt(),
             int(CardDavAccount::Listed));
    // Before any card is fetched each counts once.
    QCOMPARE(account.dynamicCall(QStringLiteral("GetContactsCount()")).toInt(), 4);
    QStringList read = walk(account);
    QCOMPARE(account.dynamicCall(QStringLiteral("GetContactsCount()")).toInt(), 5);
    // Both sides are sorted since the order of the cards is the server's choice.
    read.sort();
    QStringList expected = m_expected;
    expected.sort();
    QCOMPARE(read, expected);
    // The two addresses of one card stand together, in the card's order.
    const QStringList again = walk(account);
    const int work = again.indexOf(QStringLiteral("Anna|Berg|anna@work.example"));
    // value() gives an empty text past the end, so a missing second row fails the comparison
    // instead of reading out of range.
    QCOMPARE(again.value(work + 1), QStringLiteral("Anna|Berg|anna@home.example"));
    QVERIFY(account.dynamicCall(QStringLiteral("GetLastError()")).toString().isEmpty());
}

void TestCardDavAccount::initFailures_data()
{
    QTest::addColumn<QString>("url"); // relative to the server, or absolute
    QTest::addColumn<QString>("password");
    // The rows expect 1 for a refused login and 2 for an address book that could not be read for
    // another reason.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("reason");

    // An empty url stands for m_book itself, so the password is the one thing wrong in this row.
    QTest::newRow("wrong password") << ""
                                    << "wrong" << 1 << "Incorrect login or password";
    QTest::newRow("no such collection") << "/anna/nothing/" << kPassword << 2 << "404";
    QTest::newRow("nothing listening") << "http://127.0.0.1:1/anna/contacts/" << kPassword << 2 << "refused";
    QTest::newRow("no address set") << "none" << kPassword << 2 << "No CardDAV address book address is set";
}

void TestCardDavAccount::initFailures()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(int, answer);
    QFETCH(QString, reason);
    // resolved() puts a relative path on the server's base address and leaves an absolute one as
    // it is. The word "none" becomes an empty QUrl, the state of an address that was not set.
    const QUrl address = url.isEmpty() ? m_book
        : url == QLatin1String("none") ? QUrl()
                                       : m_radicale.baseUrl().resolved(QUrl(url));
    const auto account = helper(address);
    // The object exists even for an unset or unreachable address; the failure comes from
    // InitContacts.
    QVERIFY(!account->isNull());
    QCOMPARE(account->dynamicCall(QStringLiteral("InitContacts(QString,QString)"), { kUser, password }).toInt(),
             answer);
    const QString error = account->dynamicCall(QStringLiteral("GetLastError()")).toString();
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(account->dynamicCall(QStringLiteral("GetContactsCount()")).toInt(), 0);
    // An invalid variant, not an empty text, is what tells a walk that the position does not
    // exist.
    QVERIFY(!account->dynamicCall(QStringLiteral("GetEmail(int)"), { 0 }).isValid());
}

void TestCardDavAccount::httpsTrustsTheGivenCaOnly_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("the certificate's CA given") << true;
    QTest::newRow("system CAs only") << false;
}

void TestCardDavAccount::httpsTrustsTheGivenCaOnly()
{
    QFETCH(bool, trusted);
    QTemporaryDir dir;
    const QString certificate = dir.filePath(QStringLiteral("server.pem"));
    const QString key = dir.filePath(QStringLiteral("server-key.pem"));
    QProcess openssl;
    // The certificate is self-signed, so the one file serves as server certificate and as CA. The
    // subjectAltName must hold the IP, because the client checks the host of the address against
    // it, and -nodes leaves the key without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  { "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate });
    QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);

    RadicaleProcess secure;
    QString error;
    QVERIFY2(secure.start(kUser, kPassword, &error, { certificate, key, certificate }), qPrintable(error));
    const QUrl book = secure.createAddressBook(QStringLiteral("contacts"), &error);
    // The scheme is checked so that the test cannot pass over plain HTTP.
    QVERIFY2(book.isValid() && book.scheme() == QLatin1String("https"), qPrintable(error));
    QVERIFY(secure.putCard(book, QStringLiteral("bo.vcf"), card("u-bo", "Ek;Bo;;;", "Bo Ek", { "bo@example.com" }),
                           &error));

    const auto account = helper(book, trusted ? certificate : QString());
    const int answer
        = account->dynamicCall(QStringLiteral("InitContacts(QString,QString)"), { kUser, kPassword }).toInt();
    if (trusted) {
        QCOMPARE(answer, 0);
        QCOMPARE(walk(*account), QStringList { "Bo|Ek|bo@example.com" });
    } else {
        // An unreachable server gives 2 as well, so the error text must name SSL to show that the
        // certificate was the cause.
        QCOMPARE(answer, 2);
        const QString reason = account->dynamicCall(QStringLiteral("GetLastError()")).toString();
        QVERIFY2(reason.contains(QLatin1String("SSL"), Qt::CaseInsensitive), qPrintable(reason));
    }
}

void TestCardDavAccount::goesThroughTheApplicationProxy()
{
    if (ProxyProcess::programPath().isEmpty())
        QSKIP("tinyproxy is not installed");
    ProxyProcess proxy;
    QString error;
    QVERIFY2(proxy.start(QStringLiteral("proxyuser"), QStringLiteral("proxypass"), &error), qPrintable(error));
    // The application proxy holds for the whole process, so it is set only after the proxy has
    // started and just before the reader is made.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                     quint16(proxy.port()), QStringLiteral("proxyuser"),
                                                     QStringLiteral("proxypass")));
    const auto account = helper(m_book);
    const int answer
        = account->dynamicCall(QStringLiteral("InitContacts(QString,QString)"), { kUser, kPassword }).toInt();
    const QStringList read = walk(*account);
    // Reset before the first comparison: a failing QCOMPARE returns from the function, and the
    // proxy would stay set for whatever runs next.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QCOMPARE(answer, 0);
    QCOMPARE(read.size(), m_expected.size());
    // Both the listing and the fetch went by way of the proxy.
    const QString log = proxy.logText();
    // A client sends a proxy the full address of a plain HTTP request, so the log can be searched
    // for method and address together.
    const QString target = QStringLiteral("127.0.0.1:%1/anna/contacts/").arg(m_radicale.port());
    QVERIFY2(log.contains(QStringLiteral("PROPFIND http://") + target), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("REPORT http://") + target), qPrintable(log));
}

// Runs on a QCoreApplication, which gives the network code an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestCardDavAccount)
#include "tst_carddavaccount.moc"
