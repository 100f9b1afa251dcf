/*
 * Drives the service facade end to end against a server process that the fixture sets up. An
 * operation returns a request id at once and its result arrives later by signal; the results are
 * copied into one map under their ids, and call() joins the two by running the event loop until
 * the id turns up. The test slots share one facade, one login and the data on the server, and they
 * run in the order they are declared, so the tests that need a logged-out facade come first.
 * Server faults, the proxy and the configuration are shared too, which is why tests put them back
 * before they check anything.
 */
#include "app/configuration.h"
#include "app/logger.h"
#include "clientfixture.h"
#include "core/api/apicommandmanager.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/commands/commandarguments.h"
#include "core/api/commands/commandid.h"
#include "core/api/commands/disposechunksapicommand.h"
#include "core/api/commands/finalizechunksapicommand.h"
#include "core/api/commands/getversionapicommand.h"
#include "core/api/updates/versiondescription.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/mailcontext.h"
#include "core/miraboldservice.h"
#include "core/network/httpreplaymonitor.h"
#include "core/network/proxysetup.h"
#include "core/records/accountinfo.h"
#include "core/records/chunkdescriptor.h"
#include "core/records/contactmodel.h"
#include "core/records/filescollectioninfo.h"
#include "core/records/folder.h"
#include "core/records/plan.h"
#include "core/records/sentfilemodel.h"
#include "core/records/transferfile.h"
#include "core/records/uploadedfilestate.h"
#include "core/records/userinfo.h"
#include "core/storagecontext.h"
#include "core/userauthenticationdata.h"
#include "md5/md5.h"
#include "proxyprocess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <set>

#include <fcntl.h>
#include <unistd.h>

using mirabold::Configuration;
using mirabold::core::MiraboldService;
using mirabold::core::UserAuthenticationData;
using mirabold::core::api::commands::AbstractApiCommandResult;
using namespace mirabold::core::records;
namespace updates = mirabold::core::api::updates;

namespace {

// Compared with errorText() as a whole, so it has to match the client's text letter for letter.
const QString kProxyMessage = QStringLiteral("Proxy error occured, check your proxy settings");

// Returns the full path, or a null string when the file can't be opened. The content is on disk
// once the function returns, because the QFile closes as it goes out of scope. A file of the same
// name is overwritten, so data-driven rows can reuse one name.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return file.fileName();
}

// Copies the states out, so they outlive the result they came in. An answer without states gives
// an empty vector, so check the size before indexing.
QVector<UploadedFileState> fileStates(const AbstractApiCommandResult &result)
{
    const auto *states = result.dataAs<QVector<UploadedFileState>>();
    return states ? *states : QVector<UploadedFileState>();
}

} // namespace

class TestMiraboldService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    // Has to stay ahead of every slot that logs in: it asserts that nobody is logged in yet.
    void refusedBeforeLogin();
    void connectionTestNeedsNoLogin();
    void onlyTheLatestLoginCounts_data();
    void onlyTheLatestLoginCounts();
    void accountAndAddressBook();
    void storageFolders();
    void checks();
    void versions();
    void uploadDeliverAndPlace();
    void registeredButUnissuedCommands();
    void brokenAnswersNeverCrash_data();
    void brokenAnswersNeverCrash();
    void watchdogFailsAStalledCall();
    void untrustedCertificateFails();
    void moreCallsThanTransports();
    void throughAuthenticatingProxy_data();
    void throughAuthenticatingProxy();

private:
    // Issues a call and waits for its result, copied (a copy shares the payload).
    AbstractApiCommandResult call(const std::function<int()> &issue);
    bool waitFor(int requestId);
    void logIn();

    QTemporaryDir m_dir;
    ClientFixture m_fixture;
    // Bound to a part of m_fixture. Members are initialised in the order of declaration, so this
    // one must stay below m_fixture.
    ServerProcess &m_server = m_fixture.server();
    // Set once in initTestCase() to the process-wide instance; the test does not delete it.
    MiraboldService *m_service = nullptr;
    // A member because login() takes its address and the facade hands the same pointer back from
    // authenticationData(): the object has to live as long as the session.
    UserAuthenticationData m_credentials;
    // Results by request id. It is not emptied between tests, so it relies on ids not repeating
    // during the run.
    std::map<int, AbstractApiCommandResult> m_results;
};

// Starts the server, then creates the facade while standard output is diverted into a file, so
// that its announcement can be read back. Only after that are the result signal and the
// credentials set up, on which the other tests depend.
void TestMiraboldService::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));

    // The facade announces itself on standard output, without a line end.
    const QString stdoutCopy = m_dir.filePath(QStringLiteral("stdout"));
    // Text already buffered would otherwise land in the file ahead of the announcement and break
    // the startsWith() check below.
    std::fflush(stdout);
    // Keeps a second descriptor for the real standard output, since dup2() is about to replace the
    // first one.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(QFile::encodeName(stdoutCopy).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    // The facade is created by this call, so it has to happen while the output is diverted.
    m_service = MiraboldService::instance();
    // The announcement has no line end and may still sit in the stdio buffer. Without this flush
    // it would come out after the switch back, on the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(file);
    ::close(saved);
    QFile printed(stdoutCopy);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    // (The test's own output may follow: it goes to standard output too.)
    const QByteArray line("mirabold service started");
    const QByteArray output = printed.readAll();
    // Only the start of the output is compared, and the character after the announcement must not
    // be a line end.
    QVERIFY2(output.startsWith(line) && !output.mid(line.size()).startsWith('\n'), output.constData());
    QCOMPARE(MiraboldService::instance(), m_service);

    // The result is copied during the signal, so the map doesn't depend on how long the service
    // keeps its object. Should an id be reported twice, emplace() keeps the first result.
    connect(m_service, &MiraboldService::apiResultAvailable, this,
            [this](int id, AbstractApiCommandResult *result) { m_results.emplace(id, *result); });
    // Built here and not at the declaration because the server's address is asked for after
    // setUp().
    m_credentials = UserAuthenticationData(ClientFixture::demoLogin, ClientFixture::demoPassword, m_server.apiHost());
}

void TestMiraboldService::cleanupTestCase()
{
    m_server.stop();
}

// A check that fails returns from its test at once and can leave a fault armed. Clearing before
// each test keeps that from spoiling the next one.
void TestMiraboldService::init()
{
    m_server.clearFaults();
}

// Processes events until the result is in the map or 20 seconds have passed, and returns false in
// the latter case. A result that came earlier is found at once, so several ids can be waited for
// in any order.
bool TestMiraboldService::waitFor(int requestId)
{
    return QTest::qWaitFor([&] { return m_results.count(requestId) > 0; }, 20000);
}

// Issues the request, then blocks in waitFor(). Objects that the callback passes by address
// therefore only have to live until this function returns.
AbstractApiCommandResult TestMiraboldService::call(const std::function<int()> &issue)
{
    const int id = issue();
    // Ids of accepted requests are positive; a refused one is -1. Either that or a timeout yields
    // a substitute result with a readable text such as "no result for request -1", where at()
    // would throw.
    if (id <= 0 || !waitFor(id)) {
        AbstractApiCommandResult missing;
        missing.addErrorMessage(QStringLiteral("no result for request %1").arg(id));
        return missing;
    }
    return m_results.at(id);
}

// Does nothing when a session exists, so tests can call it in any order or be run singly. QVERIFY
// returns from this helper only: a failed login is recorded, and the calling test runs on.
void TestMiraboldService::logIn()
{
    if (m_service->isLoggedIn())
        return;
    const AbstractApiCommandResult result = call([this] { return m_service->login(&m_credentials); });
    QVERIFY2(!result.hasError(), qPrintable(result.errorText()));
    QVERIFY(m_service->isLoggedIn());
}

// Each operation that needs a session must be turned down at once with -1, without a request going
// out.
void TestMiraboldService::refusedBeforeLogin()
{
    QVERIFY(!m_service->isLoggedIn());
    // Blank objects and null pointers are enough here, as the missing login is expected to be
    // noticed before the arguments matter.
    const Folder folder;
    const FilesCollectionInfo info(1, 1);
    const ChunkDescriptor chunk;
    const UploadedFileState state;
    const ContactModel contact;
    const QList<std::function<int()>> operations {
        [&] { return m_service->getUser(); },
        [&] { return m_service->getPlan(); },
        [&] { return m_service->getAccount(); },
        [&] { return m_service->getContacts(); },
        [&] { return m_service->createContact(&contact); },
        [&] { return m_service->getRootFolder(); },
        [&] { return m_service->getFolders(); },
        [&] { return m_service->createFolder(&folder); },
        [&] { return m_service->deleteFolder(&folder); },
        [&] { return m_service->sendFiles(nullptr); },
        [&] { return m_service->uploadFiles(nullptr); },
        [&] { return m_service->isAbleToSend(&info); },
        [&] { return m_service->isAbleToUpload(&info); },
        [&] { return m_service->checkEmail(QStringLiteral("a@b.c")); },
        [&] { return m_service->initUpload(&info); },
        [&] { return m_service->uploadChunk(&chunk); },
        [&] { return m_service->checkChunkState(QStringLiteral("u")); },
        [&] { return m_service->deleteUploadedFile(&state); },
        [&] { return m_service->getVersionsDiff(); },
    };
    QSignalSpy started(m_service, &MiraboldService::apiRequestStarted);
    for (const auto &operation : operations) {
        // One call covers one message, so it is repeated for each operation. QtTest also fails the
        // test if the announced message does not come, which makes this a check of its own.
        QTest::ignoreMessage(QtDebugMsg, "Can't call service's api, because you are not logged in!");
        QCOMPARE(operation(), -1);
    }
    // The signal is emitted for requests that really start, so a count of 0 shows that nothing
    // reached the network.
    QCOMPARE(started.count(), 0);
    QTest::ignoreMessage(QtDebugMsg, "user_authentication_data is null!");
    // Logging in needs no session, but null credentials are refused with the same -1.
    QCOMPARE(m_service->login(nullptr), -1);
}

// Runs before the first login, so success here shows that touch() is exempt from the refusal
// tested above.
void TestMiraboldService::connectionTestNeedsNoLogin()
{
    const AbstractApiCommandResult result = call([this] { return m_service->touch(); });
    QVERIFY2(!result.hasError(), qPrintable(result.errorText()));
}

// The final state follows the second password alone, whatever the first login gives.
void TestMiraboldService::onlyTheLatestLoginCounts_data()
{
    QTest::addColumn<QString>("firstPassword");
    QTest::addColumn<QString>("secondPassword");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("right, then wrong") << ClientFixture::demoPassword << "wrong" << false;
    QTest::newRow("wrong, then right") << "wrong" << ClientFixture::demoPassword << true;
}

// Issues two logins without waiting in between, so the second replaces the first while that one is
// still pending. Both must get their own result, but only the second may decide whether the facade
// counts as logged in.
void TestMiraboldService::onlyTheLatestLoginCounts()
{
    QFETCH(QString, firstPassword);
    QFETCH(QString, secondPassword);
    const UserAuthenticationData first(ClientFixture::demoLogin, firstPassword, m_server.apiHost());
    const UserAuthenticationData second(ClientFixture::demoLogin, secondPassword, m_server.apiHost());
    const int firstId = m_service->login(&first);
    const int secondId = m_service->login(&second);
    QVERIFY(firstId > 0 && secondId > 0 && firstId != secondId);
    // Compares addresses, not contents: the facade refers to the object it was given last.
    QCOMPARE(m_service->authenticationData(), &second);
    QVERIFY(waitFor(firstId) && waitFor(secondId));
    // Each result is judged by its own password. For "right, then wrong" the first login has no
    // error and the second one has, and the facade ends up logged out.
    QCOMPARE(m_results.at(firstId).hasError(), firstPassword != ClientFixture::demoPassword);
    QCOMPARE(m_results.at(secondId).hasError(), secondPassword != ClientFixture::demoPassword);
    QTEST(m_service->isLoggedIn(), "loggedIn");
    // A refused login is a service error, not a network one.
    const AbstractApiCommandResult &refused
        = m_results.at(firstPassword == ClientFixture::demoPassword ? secondId : firstId);
    // In the first row the refused login is the second one, in the second row it is the first.
    QVERIFY(!refused.isNetworkError());
    QVERIFY(!refused.errorMessages().isEmpty());
    // The facade still points at a local object that ends with this function. Logging in with the
    // member replaces that pointer; the result is not waited for.
    m_service->login(&m_credentials);
}

void TestMiraboldService::accountAndAddressBook()
{
    logIn();
    const AbstractApiCommandResult user = call([this] { return m_service->getUser(); });
    // dataAs() gives null when there is no such payload, so this comes before the first
    // dereference and prints the service's reason.
    QVERIFY2(user.dataAs<UserInfo>(), qPrintable(user.errorText()));
    QVERIFY(user.dataAs<UserInfo>()->id() > 0);

    // Puts the demo account on a known plan, so that the id can be compared below.
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin, { { QStringLiteral("plan_id"), 10 } }));
    const AbstractApiCommandResult plan = call([this] { return m_service->getPlan(); });
    QVERIFY2(plan.dataAs<Plan>(), qPrintable(plan.errorText()));
    QCOMPARE(plan.dataAs<Plan>()->id(), 10);
    QVERIFY(!plan.dataAs<Plan>()->name().isEmpty());
    QVERIFY(plan.dataAs<Plan>()->storage() > 0);

    const AbstractApiCommandResult account = call([this] { return m_service->getAccount(); });
    QVERIFY2(account.dataAs<AccountInfo>(), qPrintable(account.errorText()));
    QVERIFY(account.dataAs<AccountInfo>()->isDownloadLimitable());
    // Both answers were fetched after the plan change, so the limit of the account and the storage
    // of the plan have to agree.
    QCOMPARE(account.dataAs<AccountInfo>()->storageLimit(), plan.dataAs<Plan>()->storage());

    // Free text survives the trip both ways.
    const ContactModel contact(QString::fromUtf8("Jürgen & Sons"), QStringLiteral("O'Neil"),
                               QStringLiteral("j+1@x.de"));
    // The ü, the & and the + get lost or changed in URL-encoded or XML text when one side skips
    // its escaping.
    const AbstractApiCommandResult created = call([&] { return m_service->createContact(&contact); });
    QVERIFY2(created.dataAs<ContactModel>(), qPrintable(created.errorText()));
    QVERIFY(created.dataAs<ContactModel>()->id() > 0);
    QCOMPARE(created.dataAs<ContactModel>()->email(), contact.email());

    const AbstractApiCommandResult contacts = call([this] { return m_service->getContacts(); });
    const QList<ContactModel> *list = contacts.dataAs<QList<ContactModel>>();
    QVERIFY2(list, qPrintable(contacts.errorText()));
    // Looks for the new id and not for a position or a count, because the address book may hold
    // other contacts as well.
    const auto found = std::find_if(list->cbegin(), list->cend(), [&](const ContactModel &entry) {
        return entry.id() == created.dataAs<ContactModel>()->id();
    });
    // Must come before found is used: the end iterator can't be dereferenced.
    QVERIFY(found != list->cend());
    QCOMPARE(found->firstName(), contact.firstName());
    QCOMPARE(found->lastName(), contact.lastName());
    QCOMPARE(found->email(), contact.email());
}

// Takes one folder through creation, listing and deletion below the root. The root's id is needed
// first, as the parent of the new folder.
void TestMiraboldService::storageFolders()
{
    logIn();
    const AbstractApiCommandResult rootResult = call([this] { return m_service->getRootFolder(); });
    QVERIFY2(rootResult.dataAs<Folder>(), qPrintable(rootResult.errorText()));
    const Folder root = *rootResult.dataAs<Folder>();
    QVERIFY(root.id() > 0);

    Folder wanted(QString::fromUtf8("Räume & Co"), QStringLiteral("a+b c"));
    wanted.setParentId(root.id());
    const AbstractApiCommandResult created = call([&] { return m_service->createFolder(&wanted); });
    QVERIFY2(created.dataAs<Folder>(), qPrintable(created.errorText()));
    const Folder folder = *created.dataAs<Folder>();
    QVERIFY(folder.id() > 0);
    QCOMPARE(folder.name(), wanted.name());
    QCOMPARE(folder.parentId(), root.id());

    // Fetches the list anew on each call, so it can be asked before and after the deletion. An
    // answer without a list counts as not listed.
    auto listed = [this](const Folder *parent, int id) {
        const AbstractApiCommandResult folders = call([&] { return m_service->getFolders(parent); });
        const QList<Folder> *list = folders.dataAs<QList<Folder>>();
        return list && std::any_of(list->cbegin(), list->cend(), [id](const Folder &f) { return f.id() == id; });
    };
    // A folder directly below the root has to show up both in the list without a parent and in the
    // list for the root.
    QVERIFY(listed(nullptr, folder.id()));
    QVERIFY(listed(&root, folder.id()));

    QVERIFY(!call([&] { return m_service->deleteFolder(&folder); }).hasError());
    QVERIFY(!listed(nullptr, folder.id()));
    // The refusal has to come from the service as an ordinary error, so a failure of the
    // connection would not pass.
    const AbstractApiCommandResult rootDeletion = call([&] { return m_service->deleteFolder(&root); });
    QVERIFY(rootDeletion.hasError());
    QVERIFY(!rootDeletion.isNetworkError());
}

// A refused check reports its reason in text() and leaves errorMessages() empty, unlike a refused
// login, which fills the messages.
void TestMiraboldService::checks()
{
    logIn();
    // Addresses may be separated by semicolons or commas, with spaces after them.
    const AbstractApiCommandResult good
        = call([this] { return m_service->checkEmail(QStringLiteral("a@b.de; c+d@e.fr, x@y.org")); });
    QVERIFY2(!good.hasError(), qPrintable(good.fullErrorText()));
    // One bad entry is enough to fail the whole list.
    const AbstractApiCommandResult bad
        = call([this] { return m_service->checkEmail(QStringLiteral("a@b.de; nobody")); });
    QVERIFY(bad.hasError());
    QVERIFY(bad.errorMessages().isEmpty());
    QVERIFY(!bad.text().isEmpty());
    // With no messages present, fullErrorText() has to consist of the text alone.
    QCOMPARE(bad.fullErrorText(), bad.text());

    const FilesCollectionInfo small(1000, 2);
    // 1 << 50 is 1,125,899,906,842,624, which the service is expected to refuse. The 64-bit
    // constant is needed because shifting a 32-bit int that far is undefined.
    const FilesCollectionInfo huge(Q_INT64_C(1) << 50, 1);
    QVERIFY(!call([&] { return m_service->isAbleToSend(&small); }).hasError());
    QVERIFY(!call([&] { return m_service->isAbleToUpload(&small); }).hasError());
    // Both calls run to their end while the list is built; the loop then only looks at the copies.
    for (const AbstractApiCommandResult &refused : { call([&] { return m_service->isAbleToSend(&huge); }),
                                                     call([&] { return m_service->isAbleToUpload(&huge); }) }) {
        QVERIFY(refused.hasError());
        QVERIFY(refused.errorMessages().isEmpty());
        QVERIFY(!refused.text().isEmpty());
    }
}

void TestMiraboldService::versions()
{
    logIn();
    auto version = [](const QString &text, bool critical) {
        return QJsonObject { { QStringLiteral("version"), text },
                             { QStringLiteral("is_critical"), critical },
                             { QStringLiteral("description"), QStringLiteral("<b>notes</b>") },
                             { QStringLiteral("date_release"), QStringLiteral("2014-05-01") } };
    };
    // The three entries tell numeric order from text order: as text 4.9 sorts after 4.13, as a
    // version it is older. Only 4.13 may be left in the answer.
    QVERIFY(m_server.setVersions({ version(QStringLiteral("4.10"), true), version(QStringLiteral("4.13"), false),
                                   version(QStringLiteral("4.9"), false) }));
    const AbstractApiCommandResult result = call([this] { return m_service->getVersionsDiff(); });
    const auto *collection = result.dataAs<updates::VersionDescriptionsCollection>();
    QVERIFY2(collection, qPrintable(result.errorText()));
    // The service counts from 4.11, so 4.10 is not offered.
    QCOMPARE(collection->versions().size(), 1);
    QCOMPARE(collection->versions().first()->version(), QStringLiteral("4.13"));
    QCOMPARE(collection->versions().first()->description(), QStringLiteral("<b>notes</b>"));
    QCOMPARE(collection->newestVersion(), QStringLiteral("4.13"));
    // Only 4.10 is marked critical. It is not offered, so it must not make the collection critical
    // either.
    QVERIFY(!collection->isCritical());
}

// Follows one upload id from announcing two files through their chunks to a mail delivery and then
// to a place in storage. Each stage builds on what the one before left on the server, so the order
// of the steps is fixed.
void TestMiraboldService::uploadDeliverAndPlace()
{
    logIn();
    QVERIFY(m_server.setAccount(ClientFixture::demoLogin, { { QStringLiteral("plan_id"), 10 } }));
    // Larger than one of the chunks sent below, so the file can be left half done. The i / 251
    // term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is 1792 + 1 =
    // 1793, stored as 1.
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 251);
    TransferFile first(writeFile(m_dir, QStringLiteral("first file.bin"), content), QString::fromUtf8("Grüße"));
    TransferFile second(writeFile(m_dir, QStringLiteral("second.txt"), "short"), QString());
    // These ids, 0 and 1, are the ones the chunks and the file states below refer to.
    first.setId(0);
    second.setId(1);
    // Only the second file gets its MD5 from the test. The state of the first still has to report
    // the right one further down.
    second.setMd5(mirabold::md5::md5OfBytes("short"));
    const FilesCollectionInfo files(QList<TransferFile *> { &first, &second });

    const AbstractApiCommandResult init = call([&] { return m_service->initUpload(&files); });
    QVERIFY2(!init.hasError(), qPrintable(init.errorText()));
    // The answer carries the upload id as its text; all later steps are tied to it.
    const QString uploadId = init.text();
    QVERIFY(!uploadId.isEmpty());

    // The descriptor is a local passed by address, which works because call() returns only after
    // the result is in or the wait is over.
    auto sendChunk = [&](int fileId, const QByteArray &data, int chunkId, const QString &md5) {
        const ChunkDescriptor chunk(uploadId, fileId, data, md5, chunkId);
        return call([&] { return m_service->uploadChunk(&chunk); });
    };
    auto state = [&] { return fileStates(call([&] { return m_service->checkChunkState(uploadId); })); };

    const QByteArray head = content.left(200000);
    // The checksum belongs to other bytes, so the service must refuse the chunk. The same chunk
    // number is accepted right afterwards with the correct sum, so a refused chunk does not use up
    // its number.
    const AbstractApiCommandResult corrupted = sendChunk(0, head, 1, mirabold::md5::md5OfBytes("other"));
    QVERIFY(corrupted.hasError());
    QVERIFY(!corrupted.isNetworkError());

    // Created after the refused chunk, so the progress it records belongs to the good one.
    QSignalSpy progress(m_service, &MiraboldService::apiUploadProgress);
    QVERIFY(!sendChunk(0, head, 1, mirabold::md5::md5OfBytes(head)).hasError());
    QVERIFY(!progress.isEmpty());
    QVector<UploadedFileState> states = state();
    // Guards the indexing that follows, since fileStates() may return an empty vector.
    QCOMPARE(states.size(), 2);
    QCOMPARE(states[0].fileId(), 0);
    // 200000 of 300000 bytes have arrived, so the file must not count as finished yet.
    QCOMPARE(states[0].uploadedBytes(), qint64(head.size()));
    QVERIFY(!states[0].isFinished());
    // The state carries the sum of the whole file, not that of the part sent so far.
    QCOMPARE(states[0].md5(), mirabold::md5::md5OfBytes(content));

    // Dropped on the service: the file starts again from nothing.
    QVERIFY(!call([&] { return m_service->deleteUploadedFile(&states[0]); }).hasError());
    QCOMPARE(state()[0].uploadedBytes(), qint64(0));

    // After the reset the whole file goes in one chunk, under the next number.
    QVERIFY(!sendChunk(0, content, 2, mirabold::md5::md5OfBytes(content)).hasError());
    QVERIFY(!sendChunk(1, "short", 1, mirabold::md5::md5OfBytes("short")).hasError());
    // The file already has all its bytes, so one more chunk is refused with code 1518, even though
    // its data and checksum are right.
    const AbstractApiCommandResult again = sendChunk(1, "short", 2, mirabold::md5::md5OfBytes("short"));
    QVERIFY(again.hasErrorCode(1518));
    states = state();
    QVERIFY(states[0].isFinished() && states[1].isFinished());
    QCOMPARE(states[0].calculatedMd5(), states[0].md5());

    // Separators, umlauts, & and + are in here on purpose: the delivery recorded by the server
    // must show the same text again.
    mirabold::core::MailContext mail(QStringLiteral("r1@x.de, r2@y.fr"), QString::fromUtf8("Grüße & mehr"),
                                     QStringLiteral("2+2=4"));
    mail.setPassword(QStringLiteral("s3cret pass"));
    mail.setMaxDownloads(3);
    mail.setExpireDays(7);
    // Works on the mail context by address, so mail has to stay alive until the files are sent.
    SentFileModel sent(&mail);
    sent.setUploadId(uploadId);
    sent.addFile(&first);
    sent.addFile(&second);
    const AbstractApiCommandResult delivered = call([&] { return m_service->sendFiles(&sent); });
    QVERIFY2(!delivered.hasError(), qPrintable(delivered.errorText()));
    const QJsonArray deliveries = m_server.deliveries();
    QVERIFY(!deliveries.isEmpty());
    // The server may list earlier deliveries too; the newest is the one made here.
    const QJsonObject delivery = deliveries.last().toObject();
    QCOMPARE(delivery.value(QStringLiteral("upload_id")).toString(), uploadId);
    QCOMPARE(delivery.value(QStringLiteral("recipients_text")).toString(), mail.recipients());
    QCOMPARE(delivery.value(QStringLiteral("subject")).toString(), mail.subject());
    QCOMPARE(delivery.value(QStringLiteral("message")).toString(), mail.message());
    // The record only tells that a password was set, so its text can't be compared.
    QVERIFY(delivery.value(QStringLiteral("has_password")).toBool());
    QCOMPARE(delivery.value(QStringLiteral("downloads_limit")).toInt(), 3);
    QCOMPARE(delivery.value(QStringLiteral("expiration_limit")).toInt(), 7);
    const QJsonArray deliveredFiles = delivery.value(QStringLiteral("files")).toArray();
    QCOMPARE(deliveredFiles.size(), 2);
    QCOMPARE(deliveredFiles[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("first file.bin"));
    QCOMPARE(deliveredFiles[0].toObject().value(QStringLiteral("description")).toString(), first.description());
    QCOMPARE(deliveredFiles[0].toObject().value(QStringLiteral("stored_md5")).toString(),
             mirabold::md5::md5OfBytes(content));

    const AbstractApiCommandResult rootResult = call([this] { return m_service->getRootFolder(); });
    QVERIFY(rootResult.dataAs<Folder>());
    // Takes a pointer into the payload of rootResult, which therefore stays in scope until the
    // last call below.
    const mirabold::core::StorageContext storage(rootResult.dataAs<Folder>());
    // Uses the same upload id again: having been mailed does not keep the files from being placed
    // in storage.
    SentFileModel placed(&storage);
    placed.setUploadId(uploadId);
    placed.addFile(&first);
    placed.addFile(&second);
    const AbstractApiCommandResult stored = call([&] { return m_service->uploadFiles(&placed); });
    QVERIFY2(!stored.hasError(), qPrintable(stored.errorText()));
    // Placing the upload a second time is refused with code 14. value(0) gives 0 for an empty
    // list, so a missing code fails the comparison and does not crash.
    QCOMPARE(call([&] { return m_service->uploadFiles(&placed); }).errorCodes().value(0), 14);
}

void TestMiraboldService::registeredButUnissuedCommands()
{
    // The facade offers no operation for these; a manager of our own
    // reaches them, with the facade's session (one cookie jar per process).
    logIn();
    using namespace mirabold::core::api;
    // Starts without commands, so the three used below have to be registered first, and it needs
    // the server's address set on it as well.
    ApiCommandManager manager;
    manager.registerCommand(std::make_unique<commands::GetVersionApiCommand>());
    manager.registerCommand(std::make_unique<commands::FinalizeChunksApiCommand>());
    manager.registerCommand(std::make_unique<commands::DisposeChunksApiCommand>());
    manager.setApiHost(m_server.apiHost());
    // Kept apart from m_results because this manager hands out ids of its own, which could
    // coincide with those of the facade.
    std::map<int, AbstractApiCommandResult> results;
    connect(&manager, &ApiCommandManager::apiResultAvailable, this,
            [&results](int id, AbstractApiCommandResult *result) { results.emplace(id, *result); });

    const TransferFile file(writeFile(m_dir, QStringLiteral("one"), "1"), QString());
    // The collection takes pointers to non-const files, hence the cast.
    const FilesCollectionInfo files(QList<TransferFile *> { const_cast<TransferFile *>(&file) });
    const QString uploadId = call([&] { return m_service->initUpload(&files); }).text();
    QVERIFY(!uploadId.isEmpty());

    commands::CommandArguments arguments;
    arguments.text = uploadId;
    // A braced list is evaluated from left to right, so ids[0] to ids[2] belong to the commands in
    // this order. All three share the one arguments object, which stays alive through the wait
    // below.
    const QList<int> ids { manager.execute(commands::GetVersionId, &arguments),
                           manager.execute(commands::FinalizeChunksId, &arguments),
                           manager.execute(commands::DisposeChunksId, &arguments) };
    // With all three results present, at() can't throw in the checks that follow.
    QVERIFY(QTest::qWaitFor([&] { return results.size() == 3; }, 20000));
    QVERIFY2(!results.at(ids[0]).hasError(), qPrintable(results.at(ids[0]).errorText()));
    QVERIFY(!results.at(ids[0]).text().isEmpty());
    // For finalizing and disposing only the round trip counts: an error reported by the service is
    // accepted, a network error is not.
    QVERIFY2(!results.at(ids[1]).isNetworkError(), qPrintable(results.at(ids[1]).errorText()));
    QVERIFY2(!results.at(ids[2]).isNetworkError(), qPrintable(results.at(ids[2]).errorText()));
}

// The endpoint and the kind select the fault, the other columns describe the expected result. An
// empty message or a code of -1 means that this part is not checked.
void TestMiraboldService::brokenAnswersNeverCrash_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<bool>("emptyAnswer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::newRow("empty body") << "common/get_account"
                                << "empty" << false << true << "Invalid api response" << -1;
    QTest::newRow("invalid xml") << "common/get_account"
                                 << "invalid_xml" << false << false << "Invalid xml response" << -1;
    QTest::newRow("status 0 without errors") << "common/get_account"
                                             << "status_zero" << false << false << QString() << -1;
    QTest::newRow("busy") << "common/get_account"
                          << "busy" << false << false << QString() << 1521;
    QTest::newRow("dropped connection") << "common/get_account"
                                        << "drop" << true << false << QString() << -1;
    QTest::newRow("chunk, dropped midway") << "uploader/upload"
                                           << "drop" << true << false << QString() << -1;
    QTest::newRow("chunk, status 0") << "uploader/upload"
                                     << "status_zero" << false << false << QString() << -1;
    QTest::newRow("state, invalid xml") << "uploader/get_state"
                                        << "invalid_xml" << false << false << "Invalid xml response" << -1;
    QTest::newRow("state, empty") << "uploader/get_state"
                                  << "empty" << false << true << "Invalid api response" << -1;
}

// Arms one fault, issues the call that hits it, checks how the failure is reported and then
// repeats the same call without the fault.
void TestMiraboldService::brokenAnswersNeverCrash()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, kind);
    QFETCH(bool, networkError);
    QFETCH(bool, emptyAnswer);
    QFETCH(QString, message);
    QFETCH(int, code);
    // Comes before the fault is armed, as do the preparations below, so that only the call under
    // test meets it.
    logIn();
    const TransferFile file(writeFile(m_dir, QStringLiteral("broken"), QByteArray(100000, 'b')), QString());
    const FilesCollectionInfo files(QList<TransferFile *> { const_cast<TransferFile *>(&file) });
    const QString uploadId = call([&] { return m_service->initUpload(&files); }).text();
    const ChunkDescriptor chunk(uploadId, 0, QByteArray(100000, 'b'),
                                mirabold::md5::md5OfBytes(QByteArray(100000, 'b')), 1);
    // Used for the broken call and for its repetition. Endpoints other than the two uploader ones
    // fall through to getAccount().
    auto issue = [&]() -> int {
        if (endpoint == QLatin1String("uploader/upload"))
            return m_service->uploadChunk(&chunk);
        if (endpoint == QLatin1String("uploader/get_state"))
            return m_service->checkChunkState(uploadId);
        return m_service->getAccount();
    };

    // The access manager sends a request up to three times more when the
    // connection drops while its body is on the way; the drop is armed for
    // those too (file chunks go over the client's own connection, which does not).
    QVERIFY(m_server.armFault(endpoint, kind, kind == QLatin1String("drop") ? 4 : 1));
    const AbstractApiCommandResult result = call(issue);
    // Faults can be left over: a dropped chunk uses up one of the four armed, and the other three
    // would hit the repeated call.
    m_server.clearFaults();
    QVERIFY(result.hasError());
    QCOMPARE(result.isNetworkError(), networkError);
    QCOMPARE(result.isEmptyAnswer(), emptyAnswer);
    // A broken answer must not leave a half-read payload behind.
    QVERIFY(!result.hasData());
    if (!message.isEmpty())
        QCOMPARE(result.errorText(), message);
    if (code >= 0)
        QVERIFY(result.hasErrorCode(code));

    // The client is not wedged: the next call goes through.
    const AbstractApiCommandResult next = call(issue);
    // The service may have stored the chunk although its answer was broken. The repeated chunk is
    // then refused with 1518, which still shows that the call got through.
    QVERIFY2(!next.hasError() || next.hasErrorCode(1518), qPrintable(next.errorText()));
}

// Makes the service stall for 3000 ms while the watchdog is set to 300 ms, so the client has to
// give up on its own.
void TestMiraboldService::watchdogFailsAStalledCall()
{
    logIn();
    // Set after the login, so that the short interval applies only to the call under test.
    mirabold::core::network::HttpReplayMonitor::setWatchdogInterval(300);
    QVERIFY(m_server.armFault(QStringLiteral("common/get_user"), QStringLiteral("stall"), 1,
                              { { QStringLiteral("ms"), 3000 } }));
    QElapsedTimer timer;
    timer.start();
    const AbstractApiCommandResult result = call([this] { return m_service->getUser(); });
    // Restored before the first check. The interval is static, and a check that fails would leave
    // the short one to all later tests.
    mirabold::core::network::HttpReplayMonitor::setWatchdogInterval(
        mirabold::core::network::HttpReplayMonitor::defaultWatchdogInterval);
    // The bound lies between the 300 ms of the watchdog and the 3000 ms of the stall: a call that
    // had waited for the late answer would exceed it.
    QVERIFY(timer.elapsed() < 2500);
    QVERIFY(result.isNetworkError());
    QCOMPARE(result.errorCodes(), QList<int> { 4 });
    QCOMPARE(result.errorText(), QStringLiteral("Internet connection seems to be offline, check it and try again"));
    // The failure must also reach the shared configuration, which now reports the service as
    // unreachable.
    QVERIFY(!Configuration::instance()->isServiceReachable());
    // The stall was armed for one request, so this call is answered normally.
    QVERIFY(!call([this] { return m_service->getUser(); }).hasError());
}

void TestMiraboldService::untrustedCertificateFails()
{
    // The session has to exist already, since a login would fail without the CA file as well.
    logIn();
    // Without the CA file the client can't verify the server's certificate. The change is made in
    // mid-session and must take effect on the very next request.
    Configuration::instance()->setValue(QStringLiteral("Developers.caCertificatesFile"), QString());
    const AbstractApiCommandResult result = call([this] { return m_service->getUser(); });
    // Put back before the checks, because one that fails would leave the later tests without a
    // usable connection.
    Configuration::instance()->setValue(QStringLiteral("Developers.caCertificatesFile"), m_server.caFile());
    QVERIFY(result.isNetworkError());
    // Expects exactly one code, so a failure for another reason, such as a refused connection,
    // does not pass.
    QCOMPARE(result.errorCodes(), QList<int> { int(QNetworkReply::SslHandshakeFailedError) });
    QVERIFY(!call([this] { return m_service->getUser(); }).hasError());
}

// Issues 25 calls at once where 20 can run side by side. The five extra ones must get ids right
// away and be started later, not refused or lost.
void TestMiraboldService::moreCallsThanTransports()
{
    logIn();
    // The first twenty are held by the service for a moment, so that all
    // transports are busy while the other five are issued.
    QVERIFY(m_server.armFault(QStringLiteral("common/get_account"), QStringLiteral("stall"), 20,
                              { { QStringLiteral("ms"), 300 } }));
    QSignalSpy started(m_service, &MiraboldService::apiRequestStarted);
    // A set shows repeated ids by its size: two equal ids, or two refusals with -1, would leave
    // fewer than 25.
    std::set<int> ids;
    for (int i = 0; i < 25; ++i)
        ids.insert(m_service->getAccount());
    QCOMPARE(int(ids.size()), 25);
    // The set is sorted, so if the smallest id is positive, they all are. The size check above
    // makes sure that there is a first element.
    QVERIFY(*ids.begin() > 0);
    // Read before the event loop runs again in waitFor(), so no transport has been freed yet: 20
    // are started and 5 are queued.
    QCOMPARE(started.count(), 20);
    for (int id : ids) {
        QVERIFY(waitFor(id));
        QVERIFY2(!m_results.at(id).hasError(), qPrintable(m_results.at(id).errorText()));
        QVERIFY(m_results.at(id).dataAs<AccountInfo>());
    }
    // The five queued calls have been started as transports came free, which makes 20 + 5 = 25.
    QCOMPARE(started.count(), 25);
}

// The password is the one given to the client; the proxy itself expects "pass" in both rows.
void TestMiraboldService::throughAuthenticatingProxy_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("refused") << "wrong" << false;
    QTest::newRow("accepted") << "pass" << true;
}

// Sends an ordinary call and a file chunk through a proxy that asks for credentials. Both must
// succeed with the right password and fail as network errors with the wrong one.
void TestMiraboldService::throughAuthenticatingProxy()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    if (ProxyProcess::programPath().isEmpty())
        QSKIP("tinyproxy is not installed");
    logIn();

    ProxyProcess proxy;
    QString error;
    QVERIFY2(proxy.start(QStringLiteral("user"), QStringLiteral("pass"), &error), qPrintable(error));
    // Asked for after start(), when the proxy is running.
    const int port = proxy.port();

    Configuration *configuration = Configuration::instance();
    configuration->setProxyHost(QStringLiteral("127.0.0.1"));
    configuration->setProxyHostPort(port);
    configuration->setProxyUseAuth(true);
    configuration->setProxyLogin(QStringLiteral("user"));
    configuration->setProxyPassword(password);
    configuration->setProxyUse(true);
    // Follows the last setter: the stored settings are handed to the network code in a separate
    // step, and the same goes for switching the proxy off below.
    mirabold::core::network::applyProxySettings();
    const AbstractApiCommandResult result = call([this] { return m_service->getUser(); });
    // A file chunk travels over the client's own connection, which must take
    // the same proxy and answer its question for credentials the same way.
    const QByteArray data(300000, 'p');
    const TransferFile file(writeFile(m_dir, QStringLiteral("proxied.bin"), data), QString());
    const FilesCollectionInfo files(QList<TransferFile *> { const_cast<TransferFile *>(&file) });
    // With the wrong password this call meets the same proxy, so the id may not be a real one. The
    // chunk is sent all the same, to see how its own connection fails.
    const QString uploadId = call([&] { return m_service->initUpload(&files); }).text();
    const ChunkDescriptor chunk(uploadId, 0, data, mirabold::md5::md5OfBytes(data), 1);
    const AbstractApiCommandResult chunkResult = call([&] { return m_service->uploadChunk(&chunk); });
    // Switched off before any check, since one that fails returns at once and would leave later
    // calls pointed at a stopped proxy.
    configuration->setProxyUse(false);
    mirabold::core::network::applyProxySettings();
    // Shows in both rows that the client did go to the proxy. Without it, a direct connection
    // would pass for an accepted password.
    QVERIFY(proxy.connectCount(m_server.apiHost()) > 0);
    proxy.stop();
    if (accepted) {
        QVERIFY2(!result.hasError(), qPrintable(result.errorText()));
        QVERIFY(result.dataAs<UserInfo>());
        QVERIFY2(!chunkResult.hasError(), qPrintable(chunkResult.errorText()));
        // Asks the server what it holds: one file with all 300000 bytes, so the chunk came through
        // the proxy whole.
        const QJsonArray stored = m_server.storedFiles(uploadId);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).toObject().value(QStringLiteral("stored_size")).toInt(), data.size());
    } else {
        QVERIFY(chunkResult.isNetworkError());
        QVERIFY(result.isNetworkError());
        // Our text for the proxy codes, or Qt's own where a proxy answers a
        // wrong password with a status Qt has no code for (this one says 401).
        QVERIFY(result.isNetworkError());
        QVERIFY2(result.errorText() == kProxyMessage
                     || result.errorText().contains(QStringLiteral("proxy"), Qt::CaseInsensitive),
                 qPrintable(result.errorText()));
    }
    QVERIFY(!call([this] { return m_service->getUser(); }).hasError()); // direct again
}

// Runs the tests under a QCoreApplication: the event loop that waitFor() needs is there, and no
// display is required.
QTEST_GUILESS_MAIN(TestMiraboldService)
#include "tst_miraboldservice.moc"
