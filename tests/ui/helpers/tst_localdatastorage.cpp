/*
 * Exercises the LocalDataStorage cache against a test server: when a lookup sends a request, which
 * answers are taken and when dataChanged is emitted. The tests build on one another and need their
 * declared order: the first starts logged out and logs in at its end, and later ones rely on what
 * the cache holds or still lacks by then. A handler connected in initTestCase() notes service
 * answers in m_answers, so a test can also wait for answers that the cache ignores.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/accountinfo.h"
#include "core/records/contactmodel.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/userinfo.h"
#include "core/userauthenticationdata.h"
#include "ui/helpers/localdatastorage.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

using mirabold::Configuration;
using mirabold::core::MiraboldService;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::ui::helpers::LocalDataStorage;
using namespace mirabold::core::records;

class TestLocalDataStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void answersNobodyAskedForAreIgnored();
    void oneQueryPerMissingLookup();
    void forceAsksAgainAndHandedOutRecordsStay();
    void fetchAllOrderAndSignals();
    void errorAnswerDropsTheRecord();

private:
    // Waits until the service has answered every request issued so far.
    bool waitForAnswers(int count);

    ClientFixture m_fixture;
    ServerProcess &m_server = m_fixture.server();
    MiraboldService *m_service = nullptr;
    LocalDataStorage *m_storage = nullptr;
    // login() takes its address and completes later, so this is a member that outlives the call.
    UserAuthenticationData m_credentials;
    // Request id -> kind of payload, in the order answered.
    std::map<int, QString> m_answers;
};

// Sets up the server but doesn't log in, because the first test needs a query that is refused for
// lack of a login.
void TestLocalDataStorage::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));

    m_service = MiraboldService::instance();
    m_storage = LocalDataStorage::instance();
    QCOMPARE(LocalDataStorage::instance(), m_storage);
    connect(m_service, &MiraboldService::apiResultAvailable, this, [this](int id, AbstractApiCommandResult *result) {
        // Stays "error" when none of the five record types below fits the answer.
        QString kind = QStringLiteral("error");
        if (result->dataAs<AccountInfo>())
            kind = QStringLiteral("account");
        else if (result->dataAs<Plan>())
            kind = QStringLiteral("plan");
        else if (result->dataAs<UserInfo>())
            kind = QStringLiteral("user");
        else if (result->dataAs<Folder>())
            kind = QStringLiteral("folder");
        else if (result->dataAs<QList<ContactModel>>())
            kind = QStringLiteral("contacts");
        // Keyed by request id, so the map is sorted by issue order even when answers overtake each
        // other. A repeated id keeps its first entry.
        m_answers.emplace(id, kind);
    });
    m_credentials = UserAuthenticationData(ClientFixture::demoLogin, ClientFixture::demoPassword, m_server.apiHost());
}

void TestLocalDataStorage::cleanupTestCase()
{
    m_server.stop();
}

void TestLocalDataStorage::init()
{
    m_server.clearFaults();
    m_server.resetStats();
}

// Counts the ids noted since m_answers was last cleared, so clear it before making the requests.
// Gives false after 20 seconds.
bool TestLocalDataStorage::waitForAnswers(int count)
{
    return QTest::qWaitFor([&] { return int(m_answers.size()) >= count; }, 20000);
}

void TestLocalDataStorage::answersNobodyAskedForAreIgnored()
{
    // Before any query every kind holds id 0, and a refused query holds -1:
    // neither may take an answer.
    QSignalSpy changed(m_storage, &LocalDataStorage::dataChanged);
    QVERIFY(!m_service->isLoggedIn());
    QVERIFY(!m_storage->plan()); // refused: no login yet
    for (int id : { 0, -1, 4711 }) {
        AbstractApiCommandResult answer;
        // The answer carries two kinds of record, so an id wrongly matched by either kind would be
        // noticed.
        answer.setData(new Plan);
        answer.setData(new Folder(QStringLiteral("forged"), QString()));
        emit m_service->apiResultAvailable(id, &answer);
    }
    QCOMPARE(changed.count(), 0);
    QVERIFY(!m_storage->planResult());
    QVERIFY(!m_storage->contactsResult());

    // The tests that follow need this login.
    const int login = m_service->login(&m_credentials);
    QVERIFY(login > 0);
    QVERIFY(QTest::qWaitFor([&] { return m_service->isLoggedIn(); }, 20000));
}

void TestLocalDataStorage::oneQueryPerMissingLookup()
{
    QSignalSpy changed(m_storage, &LocalDataStorage::dataChanged);
    // Drops the forged answers of the previous test, which the handler noted as well.
    m_answers.clear();
    QVERIFY(!m_storage->account());
    QVERIFY(!m_storage->account()); // asked again before the answer: a second query
    QVERIFY(waitForAnswers(2));
    QCOMPARE(m_server.requestCount(QStringLiteral("common/get_account")), qint64(2));
    QTRY_COMPARE(changed.count(), 1); // only the newer answer is taken
    QCOMPARE(changed.at(0).at(0).toInt(), int(LocalDataStorage::Account));

    const std::shared_ptr<const AccountInfo> account = m_storage->account();
    QVERIFY(account);
    // Still two: a held record is returned without asking the server.
    QCOMPARE(m_server.requestCount(QStringLiteral("common/get_account")), qint64(2));

    // An empty address book is a record too.
    QVERIFY(!m_storage->contacts());
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toInt(), int(LocalDataStorage::AddressBook));
    QVERIFY(m_storage->contacts() && m_storage->contacts()->isEmpty());
    QVERIFY(m_storage->contactsResult() && !m_storage->contactsResult()->hasError());
    // The first of the three lookups sends the request; the other two are answered from the cache.
    QCOMPARE(m_server.requestCount(QStringLiteral("addressbook/get_contacts")), qint64(1));
}

void TestLocalDataStorage::forceAsksAgainAndHandedOutRecordsStay()
{
    QSignalSpy changed(m_storage, &LocalDataStorage::dataChanged);
    QVERIFY(!m_storage->rootFolder());
    QTRY_COMPARE(changed.count(), 1);
    const std::shared_ptr<const Folder> held = m_storage->rootFolder();
    QVERIFY(held);
    const QString name = held->name();

    // A forced lookup returns nothing even though a record is held, so the caller doesn't take the
    // old one for the new.
    QVERIFY(!m_storage->rootFolder(true));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toInt(), int(LocalDataStorage::RootFolder));
    const std::shared_ptr<const Folder> fresh = m_storage->rootFolder();
    // Compares the pointers. As held keeps the old object alive, its address can't be reused, so a
    // different pointer proves a new record.
    QVERIFY(fresh && fresh != held);
    // The holder's record outlives the entry it came from.
    QCOMPARE(held->name(), name);
    QCOMPARE(fresh->id(), held->id());
    // One request for the first lookup and one for the forced one; the plain lookup after it adds
    // none.
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/get_root_folder")), qint64(2));
}

void TestLocalDataStorage::fetchAllOrderAndSignals()
{
    QSignalSpy changed(m_storage, &LocalDataStorage::dataChanged);
    m_answers.clear();
    // Asks for all five kinds, including the account, folder and contacts that earlier tests left
    // in the cache.
    m_storage->fetchAll();
    QVERIFY(waitForAnswers(5));
    QStringList order;
    for (const auto &answer : m_answers) // by request id, the order issued
        order.append(answer.second);
    QCOMPARE(order, QStringList({ "account", "folder", "plan", "user", "contacts" }));
    QTRY_COMPARE(changed.count(), 5);
    // A set, since the signals follow the order of the answers, which may differ from that of the
    // requests. Five signals with five different kinds mean one for each.
    QSet<int> kinds;
    for (const QList<QVariant> &signal : changed)
        kinds.insert(signal.at(0).toInt());
    QCOMPARE(kinds, QSet<int>({ 0, 1, 2, 3, 4 }));
    QVERIFY(m_storage->user() && m_storage->plan());
}

void TestLocalDataStorage::errorAnswerDropsTheRecord()
{
    // Relies on the plan that fetchAllOrderAndSignals() left behind.
    QVERIFY(m_storage->plan());
    QSignalSpy changed(m_storage, &LocalDataStorage::dataChanged);
    // Armed for one request only, so the lookup after the failed one succeeds.
    QVERIFY(m_server.armFault(QStringLiteral("common/get_plan"), QStringLiteral("error"), 1,
                              { { QStringLiteral("code"), 1004 }, { QStringLiteral("message"), "no plan here" } }));
    m_answers.clear();
    QVERIFY(!m_storage->plan(true));
    QVERIFY(waitForAnswers(1));
    QCOMPARE(changed.count(), 0);
    // The result is kept although the record is gone, so its error text and code can still be
    // read.
    const auto result = m_storage->planResult();
    QVERIFY(result && result->hasError() && !result->hasData());
    QVERIFY2(result->errorText().contains(QLatin1String("no plan here")), qPrintable(result->errorText()));
    QVERIFY(result->hasErrorCode(1004));

    // Nothing held now: the next lookup asks again, and that answer is good.
    QVERIFY(!m_storage->plan());
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(m_storage->plan());
    // The failed request and the repeated one; the lookups that found a plan sent nothing.
    QCOMPARE(m_server.requestCount(QStringLiteral("common/get_plan")), qint64(2));
}

// No widgets are used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(TestLocalDataStorage)
#include "tst_localdatastorage.moc"
