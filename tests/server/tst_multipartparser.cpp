// The server's streaming multipart parser must find every part whatever
// block boundaries the connection cuts the body into.
#include "multipart.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

// What the callbacks told about one part. The data grows with each data callback, since a part's
// bytes may come in several pieces, and ended stays false when the body stops before the part's
// delimiter.
struct ParsedPart
{
    std::string name;
    std::string filename;
    bool isFile = false;
    std::string data;
    bool ended = false;
};

struct Result
{
    bool ok = false;
    bool finished = false;
    std::vector<ParsedPart> parts;
};

// Feeds the body in blocks that end at the given cuts and gathers what the callbacks report. Cuts
// must ascend: one that lies before the previous one or beyond the body is skipped. The body's
// size is added as the last cut, so the rest is fed in any case, and an empty list means a single
// block.
Result parse(const std::string &boundary, const std::string &body, const std::vector<size_t> &cuts)
{
    Result result;
    MultipartParser parser(
        boundary,
        [&](const MultipartParser::Part &p) {
            result.parts.push_back({ p.name, p.filename, p.isFile, std::string(), false });
            return true;
        },
        [&](const char *data, size_t size) {
            // Relies on the parser announcing a part before its data, as back() needs a part in
            // the list.
            result.parts.back().data.append(data, size);
            return true;
        },
        [&] {
            result.parts.back().ended = true;
            return true;
        });
    size_t start = 0;
    result.ok = true;
    std::vector<size_t> points = cuts;
    points.push_back(body.size());
    for (size_t cut : points) {
        if (cut < start || cut > body.size())
            continue;
        // feed() stands to the left of && so that it still gets the later blocks after a failure;
        // one false result stays in ok to the end.
        result.ok = parser.feed(body.data() + start, cut - start) && result.ok;
        start = cut;
    }
    result.finished = parser.finished();
    return result;
}

// The layout the client sends: a leading line end, no space after "form-data;".
std::string clientBody(const std::string &chunk)
{
    const std::string b = "ocs971uzhlxmued";
    std::string body = "\r\n--" + b
        + "\r\nContent-Disposition: form-data;name=\"chunk\";filename=\"mirabold_chunk\"\r\n"
          "Content-Type: text/plain\r\n\r\n"
        + chunk + "\r\n";
    for (const char *name : { "chunk_id", "chunk_md5" })
        body += "--" + b + "\r\nContent-Disposition: form-data;name=\"" + name + "\"\r\n\r\n" + name + "-value\r\n";
    return body + "--" + b + "--";
}

} // namespace

class TestMultipartParser : public QObject
{
    Q_OBJECT

private slots:
    void everySplitGivesTheSameParts_data();
    void everySplitGivesTheSameParts();
    void oneByteBlocks();
    void curlLayoutWithoutLeadingLineEnd();
    void malformedBodies_data();
    void malformedBodies();
};

void TestMultipartParser::everySplitGivesTheSameParts_data()
{
    QTest::addColumn<QByteArray>("chunk");

    QTest::newRow("plain") << QByteArray("hello world");
    QTest::newRow("empty") << QByteArray();
    // Near-delimiters inside the data must stay data.
    QTest::newRow("delimiter prefix") << QByteArray("ab\r\n--ocs971uzhlxmue\r\n--ocs971\r\r\n-");
    QTest::newRow("ends like a delimiter start") << QByteArray("data\r\n--ocs971uzhlxmue");
    QTest::newRow("binary") << QByteArray("\0\r\n\0--\xff\r", 7);
}

void TestMultipartParser::everySplitGivesTheSameParts()
{
    QFETCH(QByteArray, chunk);
    // The size is passed along because the binary row holds zero bytes, which would end a string
    // built from the pointer alone.
    const std::string data(chunk.constData(), static_cast<size_t>(chunk.size()));
    const std::string body = clientBody(data);
    for (size_t first = 0; first <= body.size(); ++first) {
        // Up to three blocks: the middle one is empty when both cuts are equal, else 1, 17 or 40
        // bytes long, so it can lie within the 19 bytes of line end, dashes and boundary or span
        // them. Near the body's end parse() drops the second cut.
        for (size_t second : { first, first + 1, first + 17, first + 40 }) {
            const Result r = parse("ocs971uzhlxmued", body, { first, second });
            QVERIFY2(r.ok && r.finished, qPrintable(QStringLiteral("split at %1/%2").arg(first).arg(second)));
            QCOMPARE(r.parts.size(), size_t(3));
            QCOMPARE(r.parts[0].name, std::string("chunk"));
            QCOMPARE(r.parts[0].filename, std::string("mirabold_chunk"));
            QVERIFY(r.parts[0].isFile);
            QCOMPARE(r.parts[0].data, data);
            QCOMPARE(r.parts[1].name, std::string("chunk_id"));
            QVERIFY(!r.parts[1].isFile);
            QCOMPARE(r.parts[1].data, std::string("chunk_id-value"));
            QCOMPARE(r.parts[2].data, std::string("chunk_md5-value"));
            QVERIFY(r.parts[0].ended && r.parts[1].ended && r.parts[2].ended);
        }
    }
}

void TestMultipartParser::oneByteBlocks()
{
    // Differs from the boundary in its last character, x for d, and ends in a line end and two
    // dashes, directly before the real delimiter, which starts with the same bytes.
    const std::string data = "x\r\n--ocs971uzhlxmuex\r\n\r\n--";
    const std::string body = clientBody(data);
    std::vector<size_t> cuts;
    // Cuts from 1 to size - 1, with the end added by parse(), make each block one byte long.
    for (size_t i = 1; i < body.size(); ++i)
        cuts.push_back(i);
    const Result r = parse("ocs971uzhlxmued", body, cuts);
    QVERIFY(r.ok && r.finished);
    QCOMPARE(r.parts.size(), size_t(3));
    QCOMPARE(r.parts[0].data, data);
}

void TestMultipartParser::curlLayoutWithoutLeadingLineEnd()
{
    // Unlike clientBody(), this starts with the delimiter itself and has a lower-case header name,
    // an unquoted name and a line end after the closing delimiter.
    const std::string body = "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                             "--xyz\r\ncontent-disposition: form-data; name=b; filename=\"f.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n22\r\n--xyz--\r\n";
    QCOMPARE(MultipartParser::boundaryOf("multipart/form-data; boundary=xyz"), std::string("xyz"));
    QCOMPARE(MultipartParser::boundaryOf("multipart/form-data; boundary=\"xyz\""), std::string("xyz"));
    QCOMPARE(MultipartParser::boundaryOf("application/x-www-form-urlencoded"), std::string());
    const Result r = parse("xyz", body, {});
    QVERIFY(r.ok && r.finished);
    QCOMPARE(r.parts.size(), size_t(2));
    QCOMPARE(r.parts[0].data, std::string("1"));
    QCOMPARE(r.parts[1].name, std::string("b"));
    QCOMPARE(r.parts[1].filename, std::string("f.bin"));
    QCOMPARE(r.parts[1].data, std::string("22"));
}

void TestMultipartParser::malformedBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("finished");

    // A body cut short is no error to feed(), since more could follow; finished() tells that the
    // closing delimiter never came.
    QTest::newRow("no closing delimiter")
        << QByteArray("--b\r\nContent-Disposition: form-data;name=\"a\"\r\n\r\n1") << true << false;
    QTest::newRow("part without name") << QByteArray("--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--") << false
                                       << false;
    QTest::newRow("part without headers") << QByteArray("--b\r\n\r\n1\r\n--b--") << false << false;
    QTest::newRow("garbage after delimiter")
        << QByteArray("--bxx\r\nContent-Disposition: form-data;name=\"a\"\r\n\r\n1\r\n--b--") << false << false;
    // The closing delimiter alone is a complete body with zero parts.
    QTest::newRow("no parts") << QByteArray("--b--") << true << true;
}

void TestMultipartParser::malformedBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(bool, finished);
    const Result r = parse("b", body.toStdString(), {});
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.finished, finished);
}

QTEST_GUILESS_MAIN(TestMultipartParser)
#include "tst_multipartparser.moc"
