/*
 * Checks that secrets can be turned into storable text and back with a key kept in the user's
 * configuration directory. init() gives each test an empty home through environment variables, so
 * the first protectSecret() call has to create the key file there. The tests then follow a value
 * through protectSecret() and unprotectSecret(), or tamper with the value, the home or the key
 * file in between. Failure shows as an empty text from the one and false from the other.
 */
#include "app/platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace mirabold::platform;

class TestSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void keyFileIsPrivate();
    void foreignOrAlteredValuesAreRefused_data();
    void foreignOrAlteredValuesAreRefused();
    void anotherUsersKeyCannotOpenIt();
    void plantedLinkIsNotFollowed();
    void keyCutShortIsReplaced();

private:
    // Every test gets a home of its own, so the key is made afresh.
    void newHome();
    QString keyPath() const { return m_home->path() + QStringLiteral("/config/Mirabold/secret.key"); }

    std::unique_ptr<QTemporaryDir> m_home;
};

// Points HOME and the XDG directories at a new temporary directory. Assigning m_home deletes the
// previous home together with its key, so values protected before the call can no longer be
// opened.
void TestSecretStore::newHome()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/data")));
}

void TestSecretStore::init()
{
    // The name is part of the path that keyPath() expects, so it is set before anything looks for
    // the key.
    QCoreApplication::setApplicationName(QStringLiteral("Mirabold"));
    newHome();
}

void TestSecretStore::roundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("plain") << "s3cret pass";
    QTest::newRow("empty") << "";
    QTest::newRow("non-latin") << QString::fromUtf8("Grüße, 密码 🔒");
}

void TestSecretStore::roundTrip()
{
    QFETCH(QString, secret);
    QString error;
    const QString first = protectSecret(secret, &error);
    // An empty text can stand for failure because even an empty secret gives a text with the mbp1:
    // prefix.
    QVERIFY2(!first.isEmpty(), qPrintable(error));
    QVERIFY(first.startsWith(QLatin1String("mbp1:")));
    // Every string contains the empty one, so the check would fail for that row.
    if (!secret.isEmpty())
        QVERIFY(!first.contains(secret));
    // A fresh nonce every time: equal secrets do not give equal texts.
    const QString second = protectSecret(secret);
    QVERIFY(first != second);

    // The preset value shows that the result is really written, even where the secret is empty.
    QString back = QStringLiteral("untouched");
    QVERIFY(unprotectSecret(first, &back));
    QCOMPARE(back, secret);
    QVERIFY(unprotectSecret(second, &back));
    QCOMPARE(back, secret);
}

void TestSecretStore::keyFileIsPrivate()
{
    QVERIFY(!protectSecret(QStringLiteral("x")).isEmpty());
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(keyPath()).constData(), &st), 0);
    // The file is for its owner only and holds exactly 32 bytes. The directory around it must
    // likewise give nothing to group or others, checked below.
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QCOMPARE(qint64(st.st_size), qint64(32));
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(keyPath()).path()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 077), 0);
    QCOMPARE(applicationDataDirectory(), m_home->path() + QStringLiteral("/data/Mirabold"));
}

void TestSecretStore::foreignOrAlteredValuesAreRefused_data()
{
    QTest::addColumn<QString>("mangle");
    QTest::newRow("plain text") << "plain";
    QTest::newRow("bit flipped") << "flip";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("not base64") << "garbage";
}

void TestSecretStore::foreignOrAlteredValuesAreRefused()
{
    QFETCH(QString, mangle);
    QString value = protectSecret(QStringLiteral("a longer secret text"));
    QVERIFY(!value.isEmpty());
    if (mangle == QLatin1String("plain")) {
        value = QStringLiteral("a longer secret text");
    } else if (mangle == QLatin1String("flip")) {
        // Skips the five characters of "mbp1:" to reach the encoded bytes. A single flipped bit in
        // the sixteenth byte leaves the length and form intact, so only a check of the content can
        // refuse it.
        QByteArray raw = QByteArray::fromBase64(value.mid(5).toLatin1());
        raw[15] = char(raw[15] ^ 0x01);
        value = QStringLiteral("mbp1:") + QString::fromLatin1(raw.toBase64());
    } else if (mangle == QLatin1String("cut")) {
        // The prefix is right and the base64 valid, but these 20 bytes were not made with the key.
        value = QStringLiteral("mbp1:") + QString::fromLatin1(QByteArray(20, 'x').toBase64());
    } else {
        value = QStringLiteral("mbp1:***");
    }
    QString back = QStringLiteral("untouched");
    QVERIFY(!unprotectSecret(value, &back));
    // A refused value must leave the caller's string as it was.
    QCOMPARE(back, QStringLiteral("untouched"));
}

void TestSecretStore::anotherUsersKeyCannotOpenIt()
{
    const QString value = protectSecret(QStringLiteral("mine"));
    QVERIFY(!value.isEmpty());
    // The new home has no key at all, so the value is refused for want of one.
    newHome();
    QString back;
    QVERIFY(!unprotectSecret(value, &back));
    // Reading alone never creates a key.
    QVERIFY(!QFile::exists(keyPath()));
}

void TestSecretStore::plantedLinkIsNotFollowed()
{
    // On a fresh home the directory does not exist yet, and the link could not be made without it.
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).path()));
    const QString target = m_home->filePath(QStringLiteral("elsewhere"));
    // The link points to a file that does not exist. Creating the key through it would make that
    // file, so its absence at the end shows that the link was not followed.
    QVERIFY(QFile::link(target, keyPath()));
    QString error;
    QVERIFY(protectSecret(QStringLiteral("x"), &error).isEmpty());
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(target));
}

void TestSecretStore::keyCutShortIsReplaced()
{
    QVERIFY(QDir().mkpath(QFileInfo(keyPath()).path()));
    QFile cut(keyPath());
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Five bytes where 32 belong: such a file must be replaced by a full key, not used as it is
    // and not treated as an error. The round trip at the end shows that the new key was really
    // stored.
    cut.write("short");
    cut.close();
    const QString value = protectSecret(QStringLiteral("after"));
    QVERIFY(!value.isEmpty());
    QCOMPARE(QFileInfo(keyPath()).size(), qint64(32));
    QString back;
    QVERIFY(unprotectSecret(value, &back));
    QCOMPARE(back, QStringLiteral("after"));
}

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
