/*
 * Checks the signed page addresses that the client opens in the browser: their exact text, the
 * hash over user id and time, and whether the test server accepts or refuses them. expectedHash()
 * builds the hash separately from the same build settings, to compare with what signedPageUrl()
 * produces. Pages opened through openSignedPage() end up in BrowserStandIn, and httpStatus() then
 * requests such an address from the server. The user id that initTestCase() fetches serves the
 * later tests for comparing and signing.
 */
#include "buildsettings.h"
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/userinfo.h"
#include "messageboxanswer.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/helpers/signedlink.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::UserInfo;
using mirabold::ui::helpers::LocalDataStorage;
using mirabold::ui::helpers::openSignedPage;
using mirabold::ui::helpers::signedPageUrl;

// Takes what the client hands to the desktop's browser.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestSignedLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void addressForAFixedUserAndTime_data();
    void addressForAFixedUserAndTime();
    void timeAndHostMatter();
    void notAvailableUntilTheUserRecordArrives();
    void serverChecksTheLink_data();
    void serverChecksTheLink();

private:
    // The hash as the service computes it, by other means than the client.
    static QString expectedHash(int userId, quint32 time);
    int httpStatus(const QUrl &url, QByteArray *body = nullptr);

    ClientFixture m_fixture;
    ServerProcess &m_server = m_fixture.server();
    BrowserStandIn m_browser;
    int m_userId = 0;
};

void TestSignedLink::initTestCase()
{
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");

    // The user's id straight from the service, leaving the cache untouched.
    MiraboldService *service = MiraboldService::instance();
    int requestId = 0;
    // Ends the connection when this function returns, as the lambda refers to the local requestId.
    QObject context;
    connect(service, &MiraboldService::apiResultAvailable, &context, [&](int id, AbstractApiCommandResult *result) {
        if (id == requestId && result->dataAs<UserInfo>())
            m_userId = result->dataAs<UserInfo>()->id();
    });
    // The id is stored before qWaitFor() lets the event loop deliver the answer, so the lambda
    // compares with the right one.
    requestId = service->getUser();
    QVERIFY(QTest::qWaitFor([&] { return m_userId > 0; }, 20000));
}

void TestSignedLink::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_server.stop();
}

QString TestSignedLink::expectedHash(int userId, quint32 time)
{
    // Fills all three places in one arg() call, so a percent sign in an inserted value isn't taken
    // for another place marker.
    const QString text = QString::fromLatin1(mirabold::buildsettings::signingTemplate)
                             .arg(QString::number(userId), QString::number(time),
                                  QString::fromLatin1(mirabold::buildsettings::signingKey));
    // The second MD5 runs over the 32 hex characters of the first, not over its 16 raw bytes;
    // dropping toHex() here would change the result.
    const QByteArray first = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(QCryptographicHash::hash(first, QCryptographicHash::Md5).toHex());
}

void TestSignedLink::addressForAFixedUserAndTime_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("userId");
    QTest::addColumn<quint32>("time");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("prefix"); // the address up to the hash's value

    QTest::newRow("a page") << "account" << 42 << quint32(1700000000) << "api.mirabold.com"
                            << "https://api.mirabold.com?url=account&user_id=42&timestamp=1700000000&secret_hash=";
    // An unescaped # would start the fragment and cut the page name to "account", so it must
    // appear as %23. The time is the largest quint32, which would turn into -1 in a signed 32-bit
    // integer.
    QTest::newRow("a page with #, host with port")
        << "account#plans" << 7 << quint32(4294967295u) << "127.0.0.1:8443"
        << "https://127.0.0.1:8443?url=account%23plans&user_id=7&timestamp=4294967295&secret_hash=";
}

void TestSignedLink::addressForAFixedUserAndTime()
{
    QFETCH(QString, page);
    QFETCH(int, userId);
    QFETCH(quint32, time);
    QFETCH(QString, host);
    QFETCH(QString, prefix);

    const QUrl url = signedPageUrl(page, userId, time, host);
    const QString hash = expectedHash(userId, time);
    // Checks the helper itself, so a broken expected value can't go unnoticed.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(hash).hasMatch());
    QCOMPARE(url.toString(QUrl::FullyEncoded), prefix + hash);
    QVERIFY(!url.hasFragment());
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), page);
    // The loggable form stops before the 13 characters of "&secret_hash=", so in the first row it
    // ends with timestamp=1700000000.
    QCOMPARE(mirabold::ui::helpers::loggableSignedPageUrl(url), prefix.chopped(int(strlen("&secret_hash="))));
}

void TestSignedLink::timeAndHostMatter()
{
    const QString host = QStringLiteral("127.0.0.1:8443");
    const QUrl first = signedPageUrl(QStringLiteral("inbox"), 5, 1700000000, host);
    QCOMPARE(signedPageUrl(QStringLiteral("inbox"), 5, 1700000000, host), first); // the same second
    // One second later is enough to change both the timestamp and the hash.
    const QUrlQuery next(signedPageUrl(QStringLiteral("inbox"), 5, 1700000001, host));
    QCOMPARE(next.queryItemValue(QStringLiteral("timestamp")), QStringLiteral("1700000001"));
    QVERIFY(next.queryItemValue(QStringLiteral("secret_hash"))
            != QUrlQuery(first).queryItemValue(QStringLiteral("secret_hash")));

    // An API host that is no host gives no address rather than another one.
    QVERIFY(!signedPageUrl(QStringLiteral("inbox"), 5, 1700000000, QStringLiteral("evil.test/path?x=")).isValid());
    QVERIFY(!signedPageUrl(QStringLiteral("inbox"), 5, 1700000000, QString()).isValid());
}

// Needs a cache that has not looked up the user yet, so no earlier test may call user() or
// openSignedPage().
void TestSignedLink::notAvailableUntilTheUserRecordArrives()
{
    LocalDataStorage *cache = LocalDataStorage::instance();
    QSignalSpy changed(cache, &LocalDataStorage::dataChanged);
    // Clears the count of the request that initTestCase() made itself, so the single one below is
    // the cache's.
    m_server.resetStats();
    MessageBoxAnswer boxes;
    // The first call opens no page and shows a message box, but it also starts the lookup that
    // makes the second call work.
    openSignedPage(QStringLiteral("account#plans"));
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("Mirabold") });
    QCOMPARE(boxes.texts(), QStringList { QStringLiteral("Service is not available!") });
    QVERIFY(m_browser.opened.isEmpty());

    // The lookup asked for the record; once it is there a click opens the page.
    QTRY_VERIFY(changed.contains({ int(LocalDataStorage::User) }));
    QCOMPARE(m_server.requestCount(QStringLiteral("common/get_user")), qint64(1));
    // The link takes its time from the clock during the call. Reading the clock before and after
    // gives a range that holds even if a second passes in between.
    const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());
    openSignedPage(QStringLiteral("account#plans"));
    const quint32 after = quint32(QDateTime::currentSecsSinceEpoch());
    QCOMPARE(m_browser.opened.size(), 1);

    const QUrl url = m_browser.opened.takeFirst();
    const QUrlQuery query(url);
    QCOMPARE(url.authority(), m_server.apiHost());
    QCOMPARE(query.queryItemValue(QStringLiteral("user_id")), QString::number(m_userId));
    const quint32 time = query.queryItemValue(QStringLiteral("timestamp")).toUInt();
    QVERIFY(time >= before && time <= after);
    const QString hash = query.queryItemValue(QStringLiteral("secret_hash"));
    QCOMPARE(hash, expectedHash(m_userId, time));

    // The log names the page, the user and the time, never the hash.
    const QString log = m_fixture.logText();
    // arg() fills the lowest place marker first, so the three values go to %1, %2 and %3, and %23
    // stays as the escaped #. A fourth arg() would overwrite it. The line break shows that nothing
    // follows the time.
    QVERIFY(log.contains(QStringLiteral("https://%1?url=account%23plans&user_id=%2&timestamp=%3\n")
                             .arg(m_server.apiHost())
                             .arg(m_userId)
                             .arg(time)));
    QVERIFY(!log.contains(hash));
    QVERIFY(!log.contains(QStringLiteral("secret_hash")));
    QCOMPARE(httpStatus(url), 200);
}

int TestSignedLink::httpStatus(const QUrl &url, QByteArray *body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(m_server.sslConfiguration());
    // Declared after manager and so deleted before it. In the other order the manager would delete
    // the reply as its child, and the pointer would delete it again.
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // Gives -1, which is no HTTP status, when no answer comes within 20 seconds.
    if (!finished.wait(20000))
        return -1;
    if (body)
        *body = reply->readAll();
    // Yields 0 when the reply has no HTTP status, for instance after a failed connection.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void TestSignedLink::serverChecksTheLink_data()
{
    QTest::addColumn<int>("age"); // seconds before now
    QTest::addColumn<QString>("tampered"); // the query item whose value's last character is changed
    QTest::addColumn<int>("status");

    QTest::newRow("fresh") << 0 << QString() << 200;
    QTest::newRow("an hour old") << 3600 << QString() << 200;
    // A day has 86400 seconds, and this is 60 more. Together with the row above it places the
    // server's age limit between 3600 and 86460 seconds.
    QTest::newRow("a day and a minute old") << 86460 << QString() << 403;
    QTest::newRow("hash tampered") << 0 << "secret_hash" << 403;
    QTest::newRow("user tampered") << 0 << "user_id" << 403;
    // Changing the last digit shifts the time by 9 seconds at most, so the refusal comes from the
    // hash that no longer fits and not from the age.
    QTest::newRow("time tampered") << 0 << "timestamp" << 403;
}

void TestSignedLink::serverChecksTheLink()
{
    QFETCH(int, age);
    QFETCH(QString, tampered);
    QFETCH(int, status);

    const quint32 time = quint32(QDateTime::currentSecsSinceEpoch() - age);
    const QUrl signedUrl = signedPageUrl(QStringLiteral("account#plans"), m_userId, time, m_server.apiHost());
    QString address = signedUrl.toString(QUrl::FullyEncoded);
    if (!tampered.isEmpty()) {
        const int start = address.indexOf(tampered + QLatin1Char('='));
        QVERIFY(start > 0);
        // The value ends before the next &, or at the end of the address for the hash, which is
        // the last item.
        int end = address.indexOf(QLatin1Char('&'), start);
        end = end < 0 ? address.size() : end;
        // Writes 0, or 1 where a 0 already stands, so the value is sure to change: 42 becomes 40
        // and 10 becomes 11. A hash keeps its length and stays hexadecimal.
        address[end - 1] = address.at(end - 1) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    }
    QByteArray body;
    // Strict parsing keeps QUrl from repairing the address, so the server gets it as built here.
    QCOMPARE(httpStatus(QUrl(address, QUrl::StrictMode), &body), status);
    if (status == 200)
        QVERIFY2(body.contains("account#plans"), body.constData()); // the page name arrived whole
}

QTEST_MAIN(TestSignedLink)
#include "tst_signedlink.moc"
