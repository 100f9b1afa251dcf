/*
 * Checks, without any network traffic, how request fields become bytes: percent-encoding, form
 * bodies, query URLs and multipart bodies. The data-driven tests pair a list of fields with the
 * exact bytes expected, and requestWith() turns that list into a request for the encoder under
 * test. The encoders differ in who does the escaping: form bodies send values as stored, while
 * queries and multipart fields encode them, so a caller has to know which one its request will go
 * through.
 */
#include "core/network/httprequest.h"
#include "core/network/requestencoding.h"

#include <QTemporaryDir>
#include <QtTest>

using mirabold::core::network::HttpRequest;
namespace network = mirabold::core::network;

using Fields = QList<QPair<QString, QString>>;
// Lets Fields be used as a test data column. The macro needs the alias, since the comma inside the
// full type would split it into two arguments.
Q_DECLARE_METATYPE(Fields)

namespace {

// Sets the fields in the order given, so a test can pass them unsorted and see the encoder sort
// them. The URL is never contacted.
std::unique_ptr<HttpRequest> requestWith(const Fields &fields)
{
    auto request = std::make_unique<HttpRequest>(QStringLiteral("https://api.example/x.xml"));
    for (const auto &field : fields)
        request->setFormField(field.first, field.second);
    return request;
}

// Includes the two dashes that precede the boundary inside a body. The Content-Type header names
// it without them.
const QByteArray kBoundary = QByteArrayLiteral("--ocs971uzhlxmued");

} // namespace

class TestRequestEncoding : public QObject
{
    Q_OBJECT

private slots:
    void percentEncoding_data();
    void percentEncoding();
    void formBody_data();
    void formBody();
    void queryUrl_data();
    void queryUrl();
    void multipartPlainField();
    void multipartFileParts();
    void fixedTexts();
};

void TestRequestEncoding::percentEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("unreserved kept") << QStringLiteral("AZaz09-._~") << QByteArray("AZaz09-._~");
    QTest::newRow("space") << QStringLiteral("a b") << QByteArray("a%20b");
    QTest::newRow("plus and at") << QStringLiteral("a+b@c.de") << QByteArray("a%2Bb%40c.de");
    // Encoding works on UTF-8 bytes, not characters: ä is the two bytes C3 A4 and becomes %C3%A4.
    QTest::newRow("utf-8, upper-case hex") << QString::fromUtf8("Räume") << QByteArray("R%C3%A4ume");
    // The percent sign is escaped too, so encoding a text twice changes it: %20 would become
    // %2520.
    QTest::newRow("delimiters") << QStringLiteral("&=?/#%") << QByteArray("%26%3D%3F%2F%23%25");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestRequestEncoding::percentEncoding()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QCOMPARE(network::percentEncode(text), encoded);
}

void TestRequestEncoding::formBody_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("body");
    // Each pair ends in an ampersand, the last one included.
    QTest::newRow("sorted, trailing ampersand") << Fields { { "b", "2" }, { "a", "1" } } << QByteArray("a=1&b=2&");
    QTest::newRow("no fields") << Fields {} << QByteArray();
    // The commands encode; the body must not encode a second time.
    QTest::newRow("values as stored") << Fields { { "email", "a%2Bb%40c.de" }, { "password", "p%20w" } }
                                      << QByteArray("email=a%2Bb%40c.de&password=p%20w&");
    // Brackets in names stay as they are, and an empty value still sends its name and equals sign.
    QTest::newRow("bracket names unencoded")
        << Fields { { "files[0][name]", "a%20b.txt" }, { "description[3]", "" }, { "upload_id", "u1" } }
        << QByteArray("description[3]=&files[0][name]=a%20b.txt&upload_id=u1&");
    QTest::newRow("utf-8") << Fields { { "x", QString::fromUtf8("ä") } } << QByteArray("x=\xc3\xa4&");
}

void TestRequestEncoding::formBody()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, body);
    QCOMPARE(network::formBody(*requestWith(fields)), body);
}

void TestRequestEncoding::queryUrl_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("url");
    QTest::newRow("no fields, no query") << Fields {} << QByteArray("https://api.example/x.xml");
    QTest::newRow("sorted and encoded") << Fields { { "total_size", "10" }, { "number_of_files", "3" } }
                                        << QByteArray("https://api.example/x.xml?number_of_files=3&total_size=10");
    // Semicolons, commas, ampersands and equals signs inside the value are all escaped, so the
    // whole text remains a single query value.
    QTest::newRow("recipients text") << Fields {
        { "email_string", "a+b@c.de; d e@f.g,h&i=j" }
    } << QByteArray("https://api.example/x.xml?email_string=a%2Bb%40c.de%3B%20d%20e%40f.g%2Ch%26i%3Dj");
    QTest::newRow("non-ascii") << Fields { { "upload_id", QString::fromUtf8("Räume") } }
                               << QByteArray("https://api.example/x.xml?upload_id=R%C3%A4ume");
}

void TestRequestEncoding::queryUrl()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, url);
    // Compares the encoded form, because a decoded URL would not show whether escapes such as %2B
    // had survived.
    QCOMPARE(network::queryUrl(*requestWith(fields)).toEncoded(), url);
}

void TestRequestEncoding::multipartPlainField()
{
    // The body opens with a line break before the first boundary and ends right after the two
    // closing dashes, with no line break behind them.
    QCOMPARE(network::multipartBody(*requestWith({ { "x", "1" } })),
             "\r\n" + kBoundary + "\r\nContent-Disposition: form-data;name=\"x\"\r\n\r\n1\r\n" + kBoundary + "--");

    // Unlike in a form body, a plain value is percent-encoded here, so a caller must not encode it
    // beforehand.
    const auto spaced = requestWith({ { "v", "a b" } });
    QCOMPARE(network::multipartBody(*spaced),
             "\r\n" + kBoundary + "\r\nContent-Disposition: form-data;name=\"v\"\r\n\r\na%20b\r\n" + kBoundary + "--");
}

void TestRequestEncoding::multipartFileParts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString onDisk = dir.filePath(QStringLiteral("on disk.txt"));
    {
        // The inner block closes the file, which flushes its bytes to disk before multipartBody()
        // reads them.
        QFile file(onDisk);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("disk\r\nbytes");
    }

    const auto request = requestWith({ { "upload_id", "u 1" } });
    request->addFileField(QStringLiteral("chunk"), QStringLiteral("mirabold_chunk"));
    // The length is given because the data starts with a zero byte, where a constructor without it
    // would stop and yield an empty array.
    request->setFileData(QStringLiteral("chunk"), QByteArray("\x00\x01 raw", 6));
    request->addFileField(QStringLiteral("file"), onDisk);
    // Nothing exists at this path. The part is still sent, with the text "file not found" as its
    // content.
    request->addFileField(QStringLiteral("gone"), dir.filePath(QStringLiteral("missing")));

    auto filePart = [](const QByteArray &name, const QByteArray &fileName, const QByteArray &content) -> QByteArray {
        return kBoundary + "\r\nContent-Disposition: form-data;name=\"" + name + "\";filename=\"" + fileName
            + "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
    };
    // File parts come before plain fields, although upload_id was set first. File names are
    // percent-encoded, path included, while the content goes out untouched, zero bytes and line
    // breaks included.
    const QByteArray expected = "\r\n" + filePart("chunk", "mirabold_chunk", QByteArray("\x00\x01 raw", 6))
        + filePart("file", network::percentEncode(onDisk), "disk\r\nbytes")
        + filePart("gone", network::percentEncode(dir.filePath(QStringLiteral("missing"))), "file not found")
        + kBoundary + "\r\nContent-Disposition: form-data;name=\"upload_id\"\r\n\r\nu%201\r\n" + kBoundary + "--";
    QCOMPARE(network::multipartBody(*request), expected);
    QVERIFY(request->isMultipart());
}

void TestRequestEncoding::fixedTexts()
{
    QCOMPARE(network::userAgent(), QByteArray("Mirabold Qt Client WIN 4.13"));
    // This boundary must match the one in kBoundary, or a receiver could not split the body into
    // parts.
    QCOMPARE(network::multipartContentType(), QByteArray("multipart/form-data; boundary=ocs971uzhlxmued"));
}

QTEST_GUILESS_MAIN(TestRequestEncoding)
#include "tst_requestencoding.moc"
