// mirabold-server's account, address book, folder, check, version, page and
// connection-test endpoints, driven over HTTPS like the client does.
#include "apiclient.h"
#include "buildsettings.h"
#include "serverprocess.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QtTest>

#include <zlib.h>

// Starts one server process and one logged-in client, then checks the server's answers from login
// through to recovery after a kill. Qt Test calls initTestCase first and then the test slots in
// declaration order, running a slot that has a matching _data slot once per row. Because the slots
// share the server, whatever one leaves behind (folders, a plan setting, the touch count) is there
// for later ones, so reordering them can change results. Answers are judged at two levels: the
// HTTP status, and the status, error codes and data inside the XML. The slot that restarts and
// kills the server runs last.
class TestServerApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void login_data();
    void login();
    void callsNeedASession();
    void passwordsAreNotStoredInClear();
    void endpointsAnswerTheirData_data();
    void endpointsAnswerTheirData();
    void answersAreCompressedOnce_data();
    void answersAreCompressedOnce();
    void contactsAreKeptOncePerAddress();
    void folderTree();
    void recipientsCheck_data();
    void recipientsCheck();
    void planChecks_data();
    void planChecks();
    void versionsDiff();
    void signedPage_data();
    void signedPage();
    void touchAnswersAnything();
    void requestsRunConcurrently();
    void stateSurvivesRestartAndCrash();

private:
    // Declared before the client, so it is destroyed after it, even when cleanupTestCase has not
    // reset them.
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<ApiClient> m_client; // logged in
};

// If a check fails here, Qt Test skips the test slots but still calls cleanupTestCase, which then
// has to cope with pointers that may be unset.
void TestServerApi::initTestCase()
{
    m_server = std::make_unique<ServerProcess>(QStringList { QStringLiteral("demo@mirabold.test:demo-password"),
                                                             QStringLiteral("free@mirabold.test:free-password") });
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    QVERIFY(QFile::exists(m_server->caFile()));
    // The client is built from the running server, so start() has to come first.
    m_client = std::make_unique<ApiClient>(*m_server);
    QVERIFY(m_client->login());
}

// The client goes before the server it was built from. Resetting a null pointer does nothing, so
// this also works after a failed initTestCase.
void TestServerApi::cleanupTestCase()
{
    m_client.reset();
    m_server.reset();
}

// An errorCode of 0 marks the row where login must succeed. A wrong password, an unknown account
// and an empty password must all give 1001, so the answer does not tell which accounts exist.
void TestServerApi::login_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("right") << "demo@mirabold.test"
                           << "demo-password" << 0;
    QTest::newRow("wrong password") << "demo@mirabold.test"
                                    << "demo-passwort" << 1001;
    QTest::newRow("unknown account") << "nobody@mirabold.test"
                                     << "demo-password" << 1001;
    QTest::newRow("empty password") << "demo@mirabold.test"
                                    << "" << 1001;
}

void TestServerApi::login()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, errorCode);

    // A fresh client per row keeps a session from an earlier row from hiding a failed login.
    ApiClient client(*m_server);
    const ApiAnswer answer
        = client.post(QStringLiteral("/client/login"),
                      { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } });
    QVERIFY(answer.isXml);
    // A refused login still arrives with HTTP 200; the refusal is in the XML status and error
    // codes.
    QCOMPARE(answer.httpStatus, 200);
    if (errorCode == 0) {
        QCOMPARE(answer.status(), 1);
        QVERIFY(answer.setCookie.startsWith("MIRABOLD_SESSION="));
        QVERIFY(answer.setCookie.contains("Secure"));
        QVERIFY(answer.setCookie.contains("HttpOnly"));
        // The follow-up call shows that the session really works after a good login. Its
        // counterpart in the other branch expects 1002, the code for a call without a session, so
        // a failed login must not open one.
        QCOMPARE(client.get(QStringLiteral("common/get_user")).status(), 1);
    } else {
        QCOMPARE(answer.status(), 0);
        QCOMPARE(answer.errorCodes(), QList<int> { errorCode });
        QVERIFY(!answer.errorMessages().constFirst().isEmpty());
        QVERIFY(answer.setCookie.isEmpty());
        QCOMPARE(client.get(QStringLiteral("common/get_user")).errorCodes(), QList<int> { 1002 });
    }
}

void TestServerApi::callsNeedASession()
{
    ApiClient anonymous(*m_server);
    const ApiAnswer get = anonymous.get(QStringLiteral("storage/get_folders"));
    QCOMPARE(get.status(), 0);
    QCOMPARE(get.errorCodes(), QList<int> { 1002 });
    QCOMPARE(get.document.documentElement()
                 .firstChildElement(QStringLiteral("errors"))
                 .firstChildElement(QStringLiteral("Mirabold_Api_Error"))
                 .firstChildElement(QStringLiteral("message"))
                 .text(),
             QStringLiteral("You are not logged in"));
    // A chunk without a session is refused and its body does not break the connection.
    const ApiAnswer chunk = anonymous.postChunk(QStringLiteral("0123456789abcdef0123456789abcdef"), 0, 1, "abc");
    QCOMPARE(chunk.errorCodes(), QList<int> { 1002 });
    // One more ordinary call after the refused chunk shows that the server still reads the next
    // request properly and does not take leftover body bytes for it.
    QCOMPARE(anonymous.get(QStringLiteral("common/get_plan")).errorCodes(), QList<int> { 1002 });
}

// Reads each file the iterator finds under the data directory and searches its raw bytes. It runs
// after the login tests, so anything the server wrote while handling those passwords is covered
// too.
void TestServerApi::passwordsAreNotStoredInClear()
{
    QDirIterator it(m_server->dataDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("demo-password"), qPrintable(file.fileName()));
    }
}

void TestServerApi::endpointsAnswerTheirData_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("expected"); // empty: only present

    QTest::newRow("user") << "common/get_user" << QByteArray("GET") << "firstname"
                          << "Demo";
    QTest::newRow("plan") << "common/get_plan" << QByteArray("GET") << "plan_id"
                          << "10";
    // 107374182400 is 100 GiB and does not fit in 32 bits, so a server that narrowed the value
    // would return a different number.
    QTest::newRow("plan storage above 2^31") << "common/get_plan" << QByteArray("GET") << "storage"
                                             << "107374182400";
    QTest::newRow("account unlimited sends") << "common/get_account" << QByteArray("GET") << "sends_max"
                                             << "-1";
    QTest::newRow("account protection") << "common/get_account" << QByteArray("GET") << "is_download_limitable"
                                        << "1";
    // The id is the server's choice, so the row asks only that the element is present.
    QTest::newRow("root folder") << "storage/get_root_folder" << QByteArray("GET") << "folder_id"
                                 << "";
    QTest::newRow("versions") << "desktop_tool/get_versions_diff" << QByteArray("POST") << "versions"
                              << "";
    // An empty element name marks a row that expects HTTP 404 and no XML data.
    QTest::newRow("wrong method") << "common/get_user" << QByteArray("POST") << ""
                                  << "";
}

void TestServerApi::endpointsAnswerTheirData()
{
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, method);
    QFETCH(QString, element);
    QFETCH(QString, expected);

    // The from_version field goes with each POST row, though it matters to get_versions_diff; the
    // wrong-method row expects 404 regardless of it.
    const ApiAnswer answer = method == "GET"
        ? m_client->get(endpoint)
        : m_client->post(endpoint, { { QStringLiteral("from_version"), QStringLiteral("4.11") } });
    // This has to return before the XML checks, which would fail on a 404 answer.
    if (element.isEmpty()) {
        QCOMPARE(answer.httpStatus, 404);
        return;
    }
    QCOMPARE(answer.document.documentElement().tagName(), QStringLiteral("response"));
    QCOMPARE(answer.status(), 1);
    QVERIFY(answer.errorCodes().isEmpty());
    QVERIFY2(!answer.data().firstChildElement(element).isNull(), answer.body.constData());
    if (!expected.isEmpty())
        QCOMPARE(answer.value(element), expected);
}

namespace {

// Unpacks exactly one gzip stream and returns an empty array on any failure, so a broken body
// shows up as a mismatch in the caller's comparison.
QByteArray gunzip(const QByteArray &data)
{
    z_stream stream {};
    // Adding 16 to MAX_WBITS makes zlib accept the gzip format alone; a zlib or raw deflate body
    // then fails in inflate().
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK)
        return QByteArray();
    // The output has a fixed size of 1 MiB. With Z_FINISH, inflate() returns Z_STREAM_END only if
    // everything fits, so an answer that unpacks to more than 1048576 bytes yields an empty
    // result, and this buffer must grow if the test answers do.
    QByteArray out(1024 * 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    inflateEnd(&stream);
    // Input left over after the end of the stream also counts as failure, for instance a second
    // gzip member or stray bytes behind the first.
    return result == Z_STREAM_END && stream.avail_in == 0 ? out : QByteArray();
}

} // namespace

// The coding column holds the Content-Encoding the answer must carry, empty for none. The server
// is expected to compress with gzip alone, so a client that accepts just deflate gets the plain
// body.
void TestServerApi::answersAreCompressedOnce_data()
{
    QTest::addColumn<QByteArray>("accepted");
    QTest::addColumn<QByteArray>("coding");
    QTest::addColumn<bool>("large");

    // Large answers are built in buffers the connection keeps; small and
    // large ones, compressed and not, take turns on one connection.
    for (const bool large : { true, false }) {
        const char *size = large ? "large" : "small";
        QTest::addRow("%s, as the client asks", size) << QByteArray("gzip, deflate") << QByteArray("gzip") << large;
        QTest::addRow("%s, gzip", size) << QByteArray("gzip") << QByteArray("gzip") << large;
        QTest::addRow("%s, deflate only", size) << QByteArray("deflate") << QByteArray() << large;
        QTest::addRow("%s, identity", size) << QByteArray("identity") << QByteArray() << large;
    }
}

// Fetches the same URL twice, first uncompressed as the reference and then with the row's
// Accept-Encoding, and compares the bodies after one unpacking. A body compressed twice would
// still be gzip data after that and would not match.
void TestServerApi::answersAreCompressedOnce()
{
    QFETCH(QByteArray, accepted);
    QFETCH(QByteArray, coding);
    QFETCH(bool, large);

    QUrl url = m_client->url(QStringLiteral("common/get_user"));
    if (large) {
        // A state answer of a few hundred files is well over 64 KiB.
        static QString uploadId;
        // The static id outlives the single row, so the four large rows share one upload of 400
        // entries instead of creating one each.
        if (uploadId.isEmpty())
            uploadId = m_client->initUpload(QVector<QByteArray>(400, QByteArray("x")).toList());
        QVERIFY(!uploadId.isEmpty());
        url = m_client->url(QStringLiteral("uploader/get_state"));
        url.setQuery(QStringLiteral("upload_id=") + uploadId);
    }
    QNetworkRequest plainRequest(url);
    plainRequest.setRawHeader("Accept-Encoding", "identity");
    const ApiAnswer plain = m_client->send(plainRequest, "GET", QByteArray());
    QVERIFY2(plain.isXml, plain.body.left(200).constData());
    QVERIFY(plain.contentEncoding.isEmpty());
    // Works in both directions: a large row must exceed 65536 bytes and a small row must not. If
    // the answers change size, this fails before the rows quietly stop covering the case they are
    // named for.
    QCOMPARE(plain.body.size() > 64 * 1024, large);

    // Set by hand, the header makes the access manager hand the body over
    // as it came.
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", accepted);
    const ApiAnswer answer = m_client->send(request, "GET", QByteArray());
    QCOMPARE(answer.httpStatus, 200);
    QCOMPARE(answer.contentEncoding, coding);
    QCOMPARE(coding.isEmpty() ? answer.body : gunzip(answer.body), plain.body);
}

// Uses the free account because the test expects exactly one contact at the end, so that address
// book must be empty beforehand. Posting the same address again must succeed and update the
// record: Ann becomes Anne, and the list still holds one entry.
void TestServerApi::contactsAreKeptOncePerAddress()
{
    ApiClient client(*m_server);
    QVERIFY(client.login(QStringLiteral("free@mirabold.test"), QStringLiteral("free-password")));
    // The plus sign in the address means a space in form encoding, so it comes back intact only if
    // it is escaped on the way out and decoded once on arrival.
    const Fields contact { { QStringLiteral("email"), QStringLiteral("ann+work@example.com") },
                           { QStringLiteral("firstname"), QStringLiteral("Ann") },
                           { QStringLiteral("lastname"), QStringLiteral("Lee") },
                           { QStringLiteral("user_id"), QStringLiteral("0") } };
    const ApiAnswer created = client.post(QStringLiteral("addressbook/create_contact"), contact);
    QCOMPARE(created.status(), 1);
    const QDomElement record = created.data().firstChildElement(QStringLiteral("Mirabold_Contact"));
    QCOMPARE(record.firstChildElement(QStringLiteral("email")).text(), QStringLiteral("ann+work@example.com"));
    QVERIFY(record.firstChildElement(QStringLiteral("contact_id")).text().toInt() > 0);

    Fields renamed = contact;
    // Index 1 is the firstname pair, so the order of the fields above matters here.
    renamed[1].second = QStringLiteral("Anne");
    QCOMPARE(client.post(QStringLiteral("addressbook/create_contact"), renamed).status(), 1);

    const ApiAnswer list = client.get(QStringLiteral("addressbook/get_contacts"));
    QCOMPARE(list.data().elementsByTagName(QStringLiteral("Mirabold_Contact")).size(), 1);
    QCOMPARE(list.data().firstChildElement().firstChildElement(QStringLiteral("firstname")).text(),
             QStringLiteral("Anne"));

    const ApiAnswer invalid = client.post(QStringLiteral("addressbook/create_contact"),
                                          { { QStringLiteral("email"), QStringLiteral("not an address") } });
    QCOMPARE(invalid.errorCodes(), QList<int> { 1003 });
}

// Builds root, then "Räume", then "Sub", and uses the ids from the answers to check parent links,
// refusals and deletion. The non-ASCII name also checks that text survives the trip through the
// form and the XML.
void TestServerApi::folderTree()
{
    const ApiAnswer root = m_client->get(QStringLiteral("storage/get_root_folder"));
    const QString rootId = root.value(QStringLiteral("folder_id"));

    auto create = [this](const QString &name, const QString &parent) {
        return m_client->post(QStringLiteral("storage/create_folder"),
                              { { QStringLiteral("description"), QStringLiteral("d") },
                                { QStringLiteral("name"), name },
                                { QStringLiteral("parent_folder_id"), parent } });
    };
    const ApiAnswer docs = create(QStringLiteral("Räume"), rootId);
    QCOMPARE(docs.status(), 1);
    const QDomElement docsRecord = docs.data().firstChildElement(QStringLiteral("stdClass"));
    QCOMPARE(docsRecord.firstChildElement(QStringLiteral("name")).text(), QStringLiteral("Räume"));
    QCOMPARE(docsRecord.firstChildElement(QStringLiteral("parent_id")).text(), rootId);
    const QString docsId = docsRecord.firstChildElement(QStringLiteral("folder_id")).text();
    const QString subId = create(QStringLiteral("Sub"), docsId)
                              .data()
                              .firstChildElement(QStringLiteral("stdClass"))
                              .firstChildElement(QStringLiteral("folder_id"))
                              .text();

    // Asking for the children of one folder must give the direct child alone, with neither the
    // folder itself nor the root in the list.
    const ApiAnswer children
        = m_client->get(QStringLiteral("storage/get_folders"), { { QStringLiteral("parent_folder_id"), docsId } });
    QCOMPARE(children.data().elementsByTagName(QStringLiteral("stdClass")).size(), 1);
    QCOMPARE(children.data().firstChildElement().firstChildElement(QStringLiteral("folder_id")).text(), subId);

    // Three refusals with codes of their own: 1004 for a parent that does not exist, 1003 for a
    // name that is just a blank, and 1005 for an attempt to delete the root.
    QCOMPARE(create(QStringLiteral("x"), QStringLiteral("999999")).errorCodes(), QList<int> { 1004 });
    QCOMPARE(create(QStringLiteral(" "), rootId).errorCodes(), QList<int> { 1003 });
    QCOMPARE(m_client->post(QStringLiteral("storage/delete_folders"), { { QStringLiteral("folder_id"), rootId } })
                 .errorCodes(),
             QList<int> { 1005 });

    // Deleting a folder takes its subfolders with it.
    QCOMPARE(
        m_client->post(QStringLiteral("storage/delete_folders"), { { QStringLiteral("folder_id"), docsId } }).status(),
        1);
    // Searching for the whole element keeps an id from matching part of a longer one: with id 1,
    // "<folder_id>12</folder_id>" is no match. The root must still be listed, which also shows
    // that the answer was not simply empty.
    const QString all = QString::fromUtf8(m_client->get(QStringLiteral("storage/get_folders")).body);
    QVERIFY(!all.contains(QStringLiteral("<folder_id>%1</folder_id>").arg(docsId)));
    QVERIFY(!all.contains(QStringLiteral("<folder_id>%1</folder_id>").arg(subId)));
    QVERIFY(all.contains(QStringLiteral("<folder_id>%1</folder_id>").arg(rootId)));
}

void TestServerApi::recipientsCheck_data()
{
    QTest::addColumn<QString>("recipients");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("messagePart");

    QTest::newRow("one") << "a@example.com" << true << "";
    // Commas, semicolons and spaces all separate addresses, may follow one another, and may end
    // the string without adding an empty recipient.
    QTest::newRow("mixed separators") << "a@example.com, b@example.org;c@example.net  d+x@example.io;" << true << "";
    QTest::newRow("empty") << "" << false << "at least one";
    QTest::newRow("only separators") << " ,; " << false << "at least one";
    QTest::newRow("one invalid") << "a@example.com, nonsense" << false << "\"nonsense\"";
    QTest::newRow("display name") << "Ann <a@example.com>" << false << "not a valid";
}

void TestServerApi::recipientsCheck()
{
    QFETCH(QString, recipients);
    QFETCH(bool, accepted);
    QFETCH(QString, messagePart);

    const ApiAnswer answer = m_client->get(QStringLiteral("exchange/test_email_string"),
                                           { { QStringLiteral("email_string"), recipients } });
    // The call succeeds even when the recipients are refused; the verdict is the data text, "1" or
    // "0", and the reason is in the message.
    QCOMPARE(answer.status(), 1);
    QCOMPARE(answer.data().text(), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    // An accepted row has an empty messagePart, which any message contains, so for those rows the
    // next comparison does the work by requiring no message at all.
    QVERIFY2(answer.message().contains(messagePart), qPrintable(answer.message()));
    QCOMPARE(answer.message().isEmpty(), accepted);
}

void TestServerApi::planChecks_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("accepted");

    const QString business = QStringLiteral("demo");
    const QString free = QStringLiteral("free");
    const QString send = QStringLiteral("exchange/is_able_to_send");
    const QString upload = QStringLiteral("storage/is_able_to_upload");
    QTest::newRow("send within plan") << business << send << "3"
                                      << "1048576" << true;
    QTest::newRow("send without files") << business << send << "0"
                                        << "0" << false;
    QTest::newRow("send too many files") << business << send << "501"
                                         << "1" << false;
    // The sizes sit just past round limits: 21474836481 is 20 GiB plus one byte, 2147483649 is 2
    // GiB plus one and 5368709121 is 5 GiB plus one. The accepted upload of 107374182400 equals
    // the storage figure expected for the demo account's plan, so reaching the limit exactly is
    // still allowed.
    QTest::newRow("send too large") << business << send << "1"
                                    << "21474836481" << false;
    QTest::newRow("send large on free plan") << free << send << "1"
                                             << "2147483649" << false;
    QTest::newRow("upload within storage") << business << upload << ""
                                           << "107374182400" << true;
    QTest::newRow("upload beyond storage") << free << upload << ""
                                           << "5368709121" << false;
}

void TestServerApi::planChecks()
{
    QFETCH(QString, account);
    QFETCH(QString, endpoint);
    QFETCH(QString, files);
    QFETCH(QString, size);
    QFETCH(bool, accepted);

    // Sets the plan for each row, so the free rows do not depend on what other tests did to that
    // account.
    QVERIFY(m_server->setAccount(QStringLiteral("free@mirabold.test"), { { QStringLiteral("plan_id"), 1 } }));
    ApiClient client(*m_server);
    QVERIFY(client.login(account + QStringLiteral("@mirabold.test"), account + QStringLiteral("-password")));
    Fields query { { QStringLiteral("total_size"), size } };
    // The upload rows leave files empty and send no count. The row with "0" is not empty, so a
    // count of zero does reach the server and is refused.
    if (!files.isEmpty())
        query.prepend({ QStringLiteral("number_of_files"), files });
    const ApiAnswer answer = client.get(endpoint, query);
    QCOMPARE(answer.status(), 1);
    QCOMPARE(answer.data().text(), accepted ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(answer.message().isEmpty(), accepted);
}

void TestServerApi::versionsDiff()
{
    auto version = [](const QString &text, bool critical, bool dev) {
        return QJsonObject { { QStringLiteral("version"), text },
                             { QStringLiteral("is_critical"), critical },
                             { QStringLiteral("is_dev"), dev },
                             { QStringLiteral("description"), QString(QStringLiteral("<b>notes</b> for ") + text) },
                             { QStringLiteral("date_release"), QStringLiteral("2014-05-01") } };
    };
    // Relative to 4.11 the three entries cover one case each: 4.10 is critical but older, 4.12 is
    // newer and harmless, and 4.13 is newer and critical but for developers. Hence the stable
    // answer lists 4.12 with is_critical 0, and the developer answer adds 4.13 and turns it to 1.
    QVERIFY(m_server->setVersions({ version(QStringLiteral("4.10"), true, false),
                                    version(QStringLiteral("4.12"), false, false),
                                    version(QStringLiteral("4.13"), true, true) }));

    auto versionsOf = [](const ApiAnswer &answer) {
        QStringList out;
        const QDomNodeList list
            = answer.data().firstChildElement(QStringLiteral("versions")).elementsByTagName(QStringLiteral("version"));
        for (int i = 0; i < list.size(); ++i) {
            const QDomElement e = list.at(i).toElement();
            // A version record contains a child that is also called version, and elementsByTagName
            // finds both levels. Keeping just those directly under versions avoids counting each
            // record twice.
            if (e.parentNode().nodeName() == QLatin1String("versions"))
                out << e.firstChildElement(QStringLiteral("version")).text();
        }
        return out;
    };
    const Fields from { { QStringLiteral("from_version"), QStringLiteral("4.11") } };
    const ApiAnswer stable = m_client->post(QStringLiteral("desktop_tool/get_versions_diff"), from);
    QCOMPARE(versionsOf(stable), QStringList { QStringLiteral("4.12") });
    QCOMPARE(stable.value(QStringLiteral("is_critical")), QStringLiteral("0"));

    Fields withDev = from;
    withDev.prepend({ QStringLiteral("dev"), QStringLiteral("1") });
    const ApiAnswer dev = m_client->post(QStringLiteral("desktop_tool/get_versions_diff"), withDev);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    QCOMPARE(versionsOf(dev), (QStringList { QStringLiteral("4.12"), QStringLiteral("4.13") }));
    QCOMPARE(dev.value(QStringLiteral("is_critical")), QStringLiteral("1"));
    // Markup in the notes must arrive escaped, as text within the XML and not as elements of it.
    QVERIFY(dev.body.contains("&lt;b&gt;notes&lt;/b&gt;"));

    QCOMPARE(m_client->post(QStringLiteral("desktop_tool/get_version")).data().text(), QStringLiteral("4.12"));
    // Empties the list again, so the versions set here do not remain for later tests.
    QVERIFY(m_server->setVersions({}));
}

void TestServerApi::signedPage_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("userId");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("tamper");
    QTest::addColumn<int>("httpStatus");

    QTest::newRow("valid") << "account#plans" << 1 << qint64(0) << false << 200;
    QTest::newRow("tampered hash") << "inbox" << 1 << qint64(0) << true << 403;
    // 2 * 24 * 3600 is 172800 seconds, two days. The hash is computed over this old timestamp and
    // is therefore correct, which leaves age as the one reason for refusal. The unknown-user row
    // is signed correctly in the same way.
    QTest::newRow("expired") << "inbox" << 1 << qint64(2 * 24 * 3600) << false << 403;
    QTest::newRow("unknown user") << "inbox" << 4242 << qint64(0) << false << 403;
}

void TestServerApi::signedPage()
{
    QFETCH(QString, page);
    QFETCH(int, userId);
    QFETCH(qint64, age);
    QFETCH(bool, tamper);
    QFETCH(int, httpStatus);

    const qint64 timestamp = QDateTime::currentSecsSinceEpoch() - age;
    QString text = QString::fromLatin1(mirabold::buildsettings::signingTemplate);
    // The template must contain all three placeholders, since indexOf() gives -1 for a missing
    // one. The key goes in last, so a percent sequence inside it cannot be taken for a
    // placeholder.
    text.replace(text.indexOf(QStringLiteral("%1")), 2, QString::number(userId));
    text.replace(text.indexOf(QStringLiteral("%2")), 2, QString::number(timestamp));
    text.replace(text.indexOf(QStringLiteral("%3")), 2, QString::fromLatin1(mirabold::buildsettings::signingKey));
    // The second round hashes the lowercase or uppercase hex text exactly as md5Hex returns it,
    // not the raw digest bytes.
    QString hash = md5Hex(md5Hex(text.toUtf8()).toLatin1());
    if (tamper)
        hash[0] = hash[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    QUrlQuery query;
    // Encoded by hand so that "account#plans" travels as "account%23plans"; a bare # would start
    // the URL's fragment, and the server would not receive the rest.
    query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(page)));
    query.addQueryItem(QStringLiteral("user_id"), QString::number(userId));
    query.addQueryItem(QStringLiteral("timestamp"), QString::number(timestamp));
    query.addQueryItem(QStringLiteral("secret_hash"), hash);
    QUrl url(m_server->websiteUrl());
    url.setQuery(query);
    const ApiAnswer answer = m_client->send(QNetworkRequest(url), "GET", QByteArray());
    QCOMPARE(answer.httpStatus, httpStatus);
    if (httpStatus == 200)
        QVERIFY(answer.body.contains(page.toUtf8()));
}

void TestServerApi::touchAnswersAnything()
{
    for (const QByteArray &method : { QByteArray("POST"), QByteArray("GET") }) {
        const ApiAnswer answer = m_client->send(
            QNetworkRequest(QUrl(m_server->touchUrl() + QStringLiteral("any/where"))), method, QByteArray());
        QCOMPARE(answer.error, QNetworkReply::NoError);
        QCOMPARE(answer.httpStatus, 200);
    }
    // The count covers the whole run so far, so a touch request made by an earlier test would
    // break this check.
    QCOMPARE(m_server->requestCount(QStringLiteral("touch")), qint64(2));
}

// Uses its own access manager to have many requests open at once. The stalled request goes out
// first, and 24 others must all be answered within its 1500 ms delay.
void TestServerApi::requestsRunConcurrently()
{
    // One request stalls; the others must not wait for it.
    QVERIFY(m_server->armFault(QStringLiteral("common/get_user"), QStringLiteral("stall"), 1,
                               { { QStringLiteral("ms"), 1500 } }));
    QNetworkAccessManager manager;
    QList<QNetworkReply *> replies;
    auto issue = [&](const QString &endpoint) {
        QNetworkRequest request(m_client->url(endpoint));
        request.setSslConfiguration(m_server->sslConfiguration());
        return manager.get(request);
    };
    QNetworkReply *stalled = issue(QStringLiteral("common/get_user"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 24; ++i)
        replies << issue(QStringLiteral("common/get_plan"));
    for (QNetworkReply *reply : qAsConst(replies)) {
        // A reply may already have finished while an earlier one was being waited for. A spy
        // created afterwards would miss that signal and run into the 10-second timeout.
        if (!reply->isFinished())
            QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // Without a session cookie in this manager each is refused, but answered.
        QVERIFY(reply->readAll().contains("<code>1002</code>"));
    }
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    // Confirms that the stall was really in force while the others were answered; without it, a
    // fault that did not take effect would go unnoticed here.
    QVERIFY(!stalled->isFinished());
    QVERIFY(QSignalSpy(stalled, &QNetworkReply::finished).wait(10000));
    // The lower bound leaves 100 ms of slack below the 1500 ms stall, as the timer starts
    // separately from the request.
    QVERIFY(timer.elapsed() >= 1400);
    qDeleteAll(replies);
    delete stalled;
}

// Checks two ways of stopping: an orderly restart after creating a folder, and a kill right after
// adding a contact. The second fails if the server saves its state only when it shuts down
// normally.
void TestServerApi::stateSurvivesRestartAndCrash()
{
    const ApiAnswer created = m_client->post(QStringLiteral("storage/create_folder"),
                                             { { QStringLiteral("name"), QStringLiteral("Kept") },
                                               { QStringLiteral("parent_folder_id"), QStringLiteral("0") } });
    QCOMPARE(created.status(), 1);

    QString error;
    QVERIFY2(m_server->restart(&error), qPrintable(error));
    // The session lives on with the server's state; no new login.
    QVERIFY(m_client->get(QStringLiteral("storage/get_folders")).body.contains("<name>Kept</name>"));

    QVERIFY(m_client
                ->post(QStringLiteral("addressbook/create_contact"),
                       { { QStringLiteral("email"), QStringLiteral("kept@example.com") } })
                .status()
            == 1);
    m_server->kill();
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // After the kill a new client logs in, so this part checks the stored account, folder and
    // contact without relying on the old session.
    ApiClient client(*m_server);
    QVERIFY(client.login());
    QVERIFY(client.get(QStringLiteral("storage/get_folders")).body.contains("<name>Kept</name>"));
    QVERIFY(client.get(QStringLiteral("addressbook/get_contacts")).body.contains("kept@example.com"));
}

// Provides a main() with a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_serverapi.moc"
