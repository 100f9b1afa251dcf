// Text in mirabold-server's XML answers: whatever bytes a stored text holds
// (also one stored before the server refused such text), the answer stays
// well-formed and keeps every character XML allows.
#include "util.h"

#include <QXmlStreamReader>
#include <QtTest>

class TestServerText : public QObject
{
    Q_OBJECT

private slots:
    void escapedTextIsWellFormed_data();
    void escapedTextIsWellFormed();
};

void TestServerText::escapedTextIsWellFormed_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");

    // The rows expect one U+FFFD for each undecodable byte, not one per broken sequence: C0 AF
    // gives two, ED A0 80 gives three.
    const QString replacement(QChar(0xFFFD));
    QTest::newRow("markup") << QByteArray("a<b>&\"c\"") << QStringLiteral("a<b>&\"c\"");
    QTest::newRow("valid multi-byte") << QByteArray("R\xc3\xa4ume \xf0\x9f\x93\x81")
                                      << QString::fromUtf8("R\xc3\xa4ume \xf0\x9f\x93\x81");
    // The literal is split because \xff followed directly by b would be read as one longer hex
    // escape.
    QTest::newRow("byte FF") << QByteArray("a\xff"
                                           "b")
                             << QStringLiteral("a") + replacement + QStringLiteral("b");
    QTest::newRow("overlong") << QByteArray("a\xc0\xaf") << QStringLiteral("a") + replacement + replacement;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << replacement + replacement + replacement;
    QTest::newRow("cut at the end") << QByteArray("a\xe2\x82") << QStringLiteral("a") + replacement + replacement;
    // 01 and 1F are valid UTF-8 but not allowed in XML 1.0, so they vanish without a replacement,
    // while the tab stays.
    QTest::newRow("control characters") << QByteArray("a\x01\x1f\tb") << QStringLiteral("a\tb");
    QTest::newRow("U+FFFE") << QByteArray("a\xef\xbf\xbe") << QStringLiteral("a");
}

void TestServerText::escapedTextIsWellFormed()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);

    const std::string escaped = util::xmlEscape(stored.toStdString());
    QVERIFY(util::isValidText(escaped));
    // Reading back through a real parser undoes the escaping, so the result can be compared with
    // the plain text. The wrapping element gives the parser the root it needs.
    QXmlStreamReader xml("<t>" + QByteArray::fromStdString(escaped) + "</t>");
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.readElementText(), shown);
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

QTEST_GUILESS_MAIN(TestServerText)
#include "tst_servertext.moc"
