/*
 * Packs trees through Zip and checks the archives by byte offset, through ZipReader and with the
 * outside programs unzip and Python. Several tests share pack(), which writes root/out.zip and
 * opens it in the caller's reader, and verifyAgainstSource(), which compares the entries with the
 * files they came from. A failed check inside a helper leaves only that helper, so callers of
 * pack() look at QTest::currentTestFailed() before they use the reader. The archive lies beside
 * Top, not in it, so it is not packed into itself.
 */
#include "archivechecks.h"
#include "zip/zip.h"
#include "zipreader.h"

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

using namespace archivechecks;

namespace {

// The offset counts bytes and need not be aligned; nothing checks it against the array's length.
quint16 u16(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, int at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Compresses in one go with zlib itself, to give the exact bytes expected in an archive. Negative
// window bits leave out the zlib header and trailer, as ZIP requires. Level, memory level and
// strategy all shape the output, so a change of settings in Zip has to be repeated here.
QByteArray referenceDeflate(const QByteArray &data, int strategy)
{
    z_stream zs {};
    deflateInit2(&zs, 5, Z_DEFLATED, -MAX_WBITS, 8, strategy);
    // The bound depends on the settings, so it is asked for after deflateInit2(). A buffer of that
    // size lets the single Z_FINISH call below complete the stream.
    QByteArray out(static_cast<int>(deflateBound(&zs, static_cast<uLong>(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(static_cast<int>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

bool hasNonAscii(const QString &s)
{
    // This sees UTF-16 units; both halves of a surrogate pair are above 0x80 too, so characters
    // outside the basic plane count.
    for (const QChar c : s) {
        if (c.unicode() >= 0x80)
            return true;
    }
    return false;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The two helpers stay out of the private slots section, because Qt Test runs each slot there as a
// test. A slot ending in _data supplies the rows for the one it is named after.
class TestZip : public QObject
{
    Q_OBJECT

private:
    // Packs root/<top> into root/out.zip and reads the archive back.
    void pack(const QString &root, const QString &top, ZipReader *reader, int *entrySignals = nullptr);
    // Every entry unpacks to its source file, and the independent readers agree.
    void verifyAgainstSource(const ZipReader &reader, const QString &root, bool extractWithPython = true);

private slots:
    void headerFields();
    void entries_data();
    void entries();
    void deflateStrategy_data();
    void deflateStrategy();
    void incompressibleData_data();
    void incompressibleData();
    void archivePath_data();
    void archivePath();
    void errors();
    void abortBetweenEntries();
    void manyEntriesUseZip64();
    void largeOffsetsUseZip64();
    void largeFileUsesZip64();
};

void TestZip::pack(const QString &root, const QString &top, ZipReader *reader, int *entrySignals)
{
    const QString archive = root + QStringLiteral("/out.zip");
    Zip zip;
    // Has to be connected before addFolder(), which is where the entries are added.
    QSignalSpy added(&zip, &Zip::entryAdded);
    // Replacing is off, so out.zip must not exist yet and each root can be packed once.
    QCOMPARE(zip.beginArchive(archive, false), Zip::Ok);
    QCOMPARE(zip.addFolder(root + QLatin1Char('/') + top), Zip::Ok);
    QCOMPARE(zip.finishArchive(), Zip::Ok);
    QVERIFY2(reader->open(archive), qPrintable(reader->error()));
    // Reached only when the checks above passed; otherwise the caller's counter keeps its old
    // value.
    if (entrySignals)
        *entrySignals = added.count();
}

void TestZip::verifyAgainstSource(const ZipReader &reader, const QString &root, bool extractWithPython)
{
    // The outside programs open this path, so the reader passed in must have been opened on the
    // same file.
    const QString archive = root + QStringLiteral("/out.zip");
    QStringList names;
    for (const ZipReader::Entry &e : reader.entries()) {
        names << e.name;
        const bool utf8 = hasNonAscii(e.name);
        // Bit 11 of the flags marks a UTF-8 name. It is set only where needed; a plain ASCII name
        // has the same bytes in Latin-1 and UTF-8.
        QCOMPARE(e.flags, quint16(utf8 ? 0x0800 : 0));
        QCOMPARE(e.rawName, utf8 ? e.name.toUtf8() : e.name.toLatin1());
        // Made on Unix (what unzip needs to read UTF-8 names as such), with
        // plain modes.
        QCOMPARE(e.versionMadeBy, quint16(3 << 8 | e.versionNeeded));
        // The upper 16 bits hold the Unix mode, 040755 for a folder and 0100644 for a file,
        // whatever the source's own permissions are. The low 0x10 is the DOS folder attribute.
        QCOMPARE(e.externalAttributes, e.name.endsWith(QLatin1Char('/')) ? (040755u << 16 | 0x10u) : 0100644u << 16);
        const QString source = root + QLatin1Char('/') + e.name;
        if (e.name.endsWith(QLatin1Char('/'))) {
            QVERIFY2(QFileInfo(source).isDir(), qPrintable(e.name));
            QCOMPARE(e.method, quint16(0));
            QCOMPARE(e.compressedSize, 0);
            QCOMPARE(e.uncompressedSize, 0);
            QCOMPARE(e.crc, 0u);
            continue;
        }
        const QByteArray original = readFile(source);
        QCOMPARE(e.uncompressedSize, qint64(original.size()));
        // The size alone decides: 59 bytes are stored (0), 60 are deflated (8), even if the
        // content does not shrink.
        QCOMPARE(e.method, quint16(original.size() < 60 ? 0 : 8));
        QByteArray data;
        QString error;
        QVERIFY2(reader.unpack(e, &data, &error), qPrintable(e.name + QStringLiteral(": ") + error));
        QVERIFY2(data == original, qPrintable(e.name));
    }
    QStringList sorted = names;
    // QString compares by UTF-16 unit, so capitals come before small letters and no locale plays a
    // part.
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);

    const QString unzip = unzipTest(archive);
    QVERIFY2(unzip.isEmpty(), qPrintable(unzip));
    // The names unzip unpacks to: once garbled beyond ASCII.
    QCOMPARE(unzipNames(archive), names);
    // QSKIP returns at once and marks the test as skipped, so the Python part comes after the
    // checks that need no Python.
    if (!havePython())
        QSKIP("Debian's /usr/bin/python3 is missing");
    QStringList pythonNames;
    const QString python = pythonCheck(archive, root, &pythonNames, extractWithPython);
    QVERIFY2(python.isEmpty(), qPrintable(python));
    QCOMPARE(pythonNames, names);
}

// Compares a one-file archive field by field with the ZIP layout, which pins down details that a
// tolerant reader would let pass.
void TestZip::headerFields()
{
    QTemporaryDir dir;
    const QByteArray content = textBytes(100);
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/") }));
    QFile file(dir.path() + QStringLiteral("/Top/a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Data still buffered would be written on close() and renew the modification time, so it goes
    // out before the time is set.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 9)), QFileDevice::FileModificationTime));
    file.close();

    ZipReader reader;
    pack(dir.path(), QStringLiteral("Top"), &reader);
    if (QTest::currentTestFailed())
        return;

    const QByteArray a = readFile(dir.path() + QStringLiteral("/out.zip"));
    const QByteArray deflated = referenceDeflate(content, Z_DEFAULT_STRATEGY);
    const int c = deflated.size();
    // DOS time packs hours, minutes and two-second steps: 10240 + 192 + 4 = 10436. The odd second
    // is lost, so 5:06:09 is stored as 5:06:08.
    const quint16 time = 5 * 2048 + 6 * 32 + 9 / 2;
    // DOS date packs years since 1980, month and day: 41 * 512 + 96 + 4 = 21092.
    const quint16 date = (2021 - 1980) * 512 + 3 * 32 + 4;
    // The checksum covers the content before compression.
    const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef *>(content.constData()), 100));
    // Local header and name, data, central header and name, end record. An exact sum leaves no
    // room for extra fields, comments, padding or a data descriptor.
    QCOMPARE(a.size(), 30 + 9 + c + 46 + 9 + 22);

    // Local header.
    QCOMPARE(u32(a, 0), 0x04034b50u);
    QCOMPARE(u16(a, 4), quint16(20));
    // With bit 3 clear, the checksum and sizes must stand in this header instead of following the
    // data.
    QCOMPARE(u16(a, 6), quint16(0));
    QCOMPARE(u16(a, 8), quint16(8));
    QCOMPARE(u16(a, 10), time);
    QCOMPARE(u16(a, 12), date);
    QCOMPARE(u32(a, 14), crc);
    QCOMPARE(u32(a, 18), quint32(c));
    QCOMPARE(u32(a, 22), 100u);
    QCOMPARE(u16(a, 26), quint16(9));
    // No extra field, so the data starts at 30 + 9 = 39.
    QCOMPARE(u16(a, 28), quint16(0));
    QCOMPARE(a.mid(30, 9), QByteArray("Top/a.txt"));
    QCOMPARE(a.mid(39, c), deflated); // raw deflate, level 5, no zlib header

    // Central directory header.
    const int cd = 39 + c;
    QCOMPARE(u32(a, cd), 0x02014b50u);
    QCOMPARE(u16(a, cd + 4), quint16(3 << 8 | 20)); // made on Unix
    QCOMPARE(u16(a, cd + 6), quint16(20));
    QCOMPARE(u16(a, cd + 8), quint16(0));
    QCOMPARE(u16(a, cd + 10), quint16(8));
    QCOMPARE(u16(a, cd + 12), time);
    QCOMPARE(u16(a, cd + 14), date);
    QCOMPARE(u32(a, cd + 16), crc);
    QCOMPARE(u32(a, cd + 20), quint32(c));
    QCOMPARE(u32(a, cd + 24), 100u);
    QCOMPARE(u16(a, cd + 28), quint16(9));
    // Lengths of extra field and comment, disk number and internal attributes.
    for (int field : { 30, 32, 34, 36 })
        QCOMPARE(u16(a, cd + field), quint16(0));
    QCOMPARE(u32(a, cd + 38), 0100644u << 16); // a regular file, rw-r--r--
    // Offset of the local header; the only entry starts the file.
    QCOMPARE(u32(a, cd + 42), 0u);
    QCOMPARE(a.mid(cd + 46, 9), QByteArray("Top/a.txt"));

    // End of central directory.
    const int end = cd + 55;
    QCOMPARE(u32(a, end), 0x06054b50u);
    QCOMPARE(u16(a, end + 4), quint16(0));
    QCOMPARE(u16(a, end + 6), quint16(0));
    QCOMPARE(u16(a, end + 8), quint16(1));
    QCOMPARE(u16(a, end + 10), quint16(1));
    // The directory holds one record of 46 + 9 = 55 bytes, which is also why the end record starts
    // at cd + 55.
    QCOMPARE(u32(a, end + 12), 55u);
    QCOMPARE(u32(a, end + 16), quint32(cd));
    // Without a comment the end record is exactly the last 22 bytes.
    QCOMPARE(u16(a, end + 20), quint16(0));
}

void TestZip::entries_data()
{
    // Lines in the syntax of makeTree(). The expected entries follow the central directory's
    // order, with method 0 for stored and 8 for deflated.
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected"); // central directory: name and method

    QTest::newRow("59 bytes stored, 60 deflated")
        << QStringList { QStringLiteral("Top/a59=59"), QStringLiteral("Top/b60=60"), QStringLiteral("Top/empty=0") }
        << QStringList { QStringLiteral("Top/a59 0"), QStringLiteral("Top/b60 8"), QStringLiteral("Top/empty 0") };
    QTest::newRow("empty folder") << QStringList { QStringLiteral("Top/") } << QStringList { QStringLiteral("Top/ 0") };
    // A folder gets its own entry only if no file lies directly in it: Top/ holds just folders and
    // is listed, while Top/A/ is implied by Top/A/x.txt.
    QTest::newRow("folder of folders") << QStringList { QStringLiteral("Top/A/x.txt=10"), QStringLiteral("Top/B/"),
                                                        QStringLiteral("Top/C/D/") }
                                       << QStringList { QStringLiteral("Top/ 0"), QStringLiteral("Top/A/x.txt 0"),
                                                        QStringLiteral("Top/B/ 0"), QStringLiteral("Top/C/ 0"),
                                                        QStringLiteral("Top/C/D/ 0") };
    QTest::newRow("central directory sorted by name")
        << QStringList { QStringLiteral("Top/z=70"),   QStringLiteral("Top/a=70"), QStringLiteral("Top/M=70"),
                         QStringLiteral("Top/b_2=70"), QStringLiteral("Top/B=70"), QStringLiteral("Top/A/x=70") }
        << QStringList { QStringLiteral("Top/A/x 8"), QStringLiteral("Top/B 8"),   QStringLiteral("Top/M 8"),
                         QStringLiteral("Top/a 8"),   QStringLiteral("Top/b_2 8"), QStringLiteral("Top/z 8") };
    // A hidden folder is left out with all it holds, so .cache/x is missing although its own name
    // is not hidden. Links are skipped whether they point to a file or a folder.
    QTest::newRow("hidden files and links left out")
        << QStringList { QStringLiteral("Top/a.txt=100"),   QStringLiteral("Top/.hidden=100"),
                         QStringLiteral("Top/.cache/x=5"),  QStringLiteral("Top/link@a.txt"),
                         QStringLiteral("Top/sub/b.txt=5"), QStringLiteral("Top/sublink@sub") }
        << QStringList { QStringLiteral("Top/a.txt 8"), QStringLiteral("Top/sub/b.txt 0") };
    // The order follows the code units: Latin letters, then ψ (U+03C8), Ф (U+0424) and 日 (U+65E5).
    QTest::newRow("names beyond ASCII")
        << QStringList { QString::fromUtf8("Top/Фото.txt=100"), QString::fromUtf8("Top/café.txt=10"),
                         QString::fromUtf8("Top/ψ/"), QString::fromUtf8("Top/日本/写真.jpg=80"),
                         QStringLiteral("Top/plain.txt=10") }
        << QStringList { QString::fromUtf8("Top/café.txt 0"), QStringLiteral("Top/plain.txt 0"),
                         QString::fromUtf8("Top/ψ/ 0"), QString::fromUtf8("Top/Фото.txt 8"),
                         QString::fromUtf8("Top/日本/写真.jpg 8") };
    // Sizes at and one byte past 32 KiB and 256 KiB, plus some that are no multiple of either,
    // catch bytes lost or repeated where one block ends and the next begins.
    QTest::newRow("files spanning buffer blocks")
        << QStringList { QStringLiteral("Top/t1=32768"),  QStringLiteral("Top/t2=32769"),
                         QStringLiteral("Top/t3=262144"), QStringLiteral("Top/t4=600001"),
                         QStringLiteral("Top/r1~32769"),  QStringLiteral("Top/r2~262145"),
                         QStringLiteral("Top/r3~700000") }
        << QStringList { QStringLiteral("Top/r1 8"), QStringLiteral("Top/r2 8"), QStringLiteral("Top/r3 8"),
                         QStringLiteral("Top/t1 8"), QStringLiteral("Top/t2 8"), QStringLiteral("Top/t3 8"),
                         QStringLiteral("Top/t4 8") };
}

void TestZip::entries()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), tree));

    ZipReader reader;
    int entrySignals = 0;
    pack(dir.path(), QStringLiteral("Top"), &reader, &entrySignals);
    if (QTest::currentTestFailed())
        return;
    QStringList actual;
    for (const ZipReader::Entry &e : reader.entries()) {
        actual << QStringLiteral("%1 %2").arg(e.name).arg(e.method);
        // Version 2.0 and no extra fields: small archives must carry no trace of ZIP64.
        QCOMPARE(e.versionNeeded, quint16(20));
        QVERIFY(e.centralExtra.isEmpty() && e.localExtra.isEmpty());
    }
    QCOMPARE(actual, expected);
    // One signal for each entry, folders included.
    QCOMPARE(entrySignals, expected.size());
    QVERIFY(!reader.hasZip64End());
    verifyAgainstSource(reader, dir.path());
}

// The suffix is matched without regard to case. In archive.tar.png a last part of .png is not
// enough for run-length matching, so the choice does not rest on the final suffix alone.
void TestZip::deflateStrategy_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("strategy");
    QTest::newRow("image.PNG") << QStringLiteral("image.PNG") << int(Z_RLE);
    QTest::newRow("photo.png") << QStringLiteral("photo.png") << int(Z_RLE);
    QTest::newRow("archive.tar.png") << QStringLiteral("archive.tar.png") << int(Z_DEFAULT_STRATEGY);
    QTest::newRow("notes.txt") << QStringLiteral("notes.txt") << int(Z_DEFAULT_STRATEGY);
}

void TestZip::deflateStrategy()
{
    QFETCH(QString, name);
    QFETCH(int, strategy);
    // Text repeats words, which run-length matching cannot use, so the two
    // strategies give different bytes.
    const QByteArray content = textBytes(20000);
    // If both strategies gave the same bytes, the comparison below could not tell which one was
    // used.
    QVERIFY(referenceDeflate(content, Z_RLE) != referenceDeflate(content, Z_DEFAULT_STRATEGY));
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/") }));
    QFile file(dir.path() + QStringLiteral("/Top/") + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    ZipReader reader;
    pack(dir.path(), QStringLiteral("Top"), &reader);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(reader.entries().size(), 1);
    // The packed bytes themselves are compared, since either strategy would unpack to the same
    // content.
    QCOMPARE(reader.rawData(reader.entries().first()), referenceDeflate(content, strategy));
    verifyAgainstSource(reader, dir.path());
}

void TestZip::incompressibleData_data()
{
    // Pieces: t = text, r = random bytes, with their sizes; the archive's data
    // must stay within the bound, which shows where compression resumed.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("maxRatio");
    // The bound allows 3145728 * 0.0005, or about 1572 bytes, of overhead on data that cannot
    // shrink.
    QTest::newRow("random") << QStringList { QStringLiteral("r3145728") } << QStringLiteral("a.bin") << 1.0005;
    QTest::newRow("random png") << QStringList { QStringLiteral("r3145728") } << QStringLiteral("a.png") << 1.0005;
    // Of 8388608 bytes at most 5452595 may remain. The random part takes about 2097152 of them, so
    // the text after it must shrink to roughly 53 percent.
    QTest::newRow("random, then text") << QStringList { QStringLiteral("r2097152"), QStringLiteral("t6291456") }
                                       << QStringLiteral("b.bin") << 0.65;
    // The limit is 3670016 bytes. Leaving the last text uncompressed would cost 1048576 + 3145728
    // = 4194304, so compression has to resume after the random part.
    QTest::newRow("text, random, text") << QStringList { QStringLiteral("t3145728"), QStringLiteral("r1048576"),
                                                         QStringLiteral("t3145728") }
                                        << QStringLiteral("c.bin") << 0.5;
}

void TestZip::incompressibleData()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, name);
    QFETCH(double, maxRatio);
    QByteArray content;
    quint32 seed = 7;
    for (const QString &piece : pieces) {
        const qint64 size = piece.mid(1).toLongLong();
        // Each piece gets the next seed, starting with 8, so the two text pieces of a row differ.
        content += piece.startsWith(QLatin1Char('r')) ? randomBytes(size, ++seed) : textBytes(size, ++seed);
    }
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/") }));
    QFile file(dir.path() + QStringLiteral("/Top/") + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    ZipReader reader;
    pack(dir.path(), QStringLiteral("Top"), &reader);
    if (QTest::currentTestFailed())
        return;
    const ZipReader::Entry e = reader.entries().first();
    // Data that does not shrink is still marked as deflated, not as stored.
    QCOMPARE(e.method, quint16(8));
    QVERIFY2(e.compressedSize <= content.size() * maxRatio,
             qPrintable(QStringLiteral("%1 of %2").arg(e.compressedSize).arg(content.size())));
    verifyAgainstSource(reader, dir.path());
}

void TestZip::archivePath_data()
{
    QTest::addColumn<QString>("existing"); // what stands at the archive path beforehand
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing") << QString() << false << int(Zip::Ok);
    QTest::newRow("file, replace") << QStringLiteral("file") << true << int(Zip::Ok);
    QTest::newRow("file, keep") << QStringLiteral("file") << false << int(Zip::FileExists);
    // Replacing covers plain files only: a link at the path is refused, dangling or not. Without
    // replacing, whatever stands there, even a dangling link, counts as an existing file.
    QTest::newRow("link, replace") << QStringLiteral("link") << true << int(Zip::OpenFailed);
    QTest::newRow("link, keep") << QStringLiteral("link") << false << int(Zip::FileExists);
    QTest::newRow("dangling link, replace") << QStringLiteral("dangling") << true << int(Zip::OpenFailed);
    QTest::newRow("dangling link, keep") << QStringLiteral("dangling") << false << int(Zip::FileExists);
}

void TestZip::archivePath()
{
    QFETCH(QString, existing);
    QFETCH(bool, replace);
    QFETCH(int, expected);
    QTemporaryDir dir;
    // The file victim is what the link points to; its content is compared at the end to show that
    // nothing was written through the link.
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/a.txt=100"), QStringLiteral("victim=50") }));
    const QString archive = dir.path() + QStringLiteral("/out.zip");
    const QString victim = dir.path() + QStringLiteral("/victim");
    const QString missing = dir.path() + QStringLiteral("/created-through-link");
    const QByteArray before = readFile(victim);
    if (existing == QLatin1String("file"))
        QVERIFY(makeTree(dir.path(), { QStringLiteral("out.zip=5000") }));
    else if (existing == QLatin1String("link"))
        QVERIFY(QFile::link(victim, archive));
    else if (existing == QLatin1String("dangling"))
        QVERIFY(QFile::link(missing, archive));

    Zip zip;
    QCOMPARE(int(zip.beginArchive(archive, replace)), expected);
    if (expected == Zip::Ok) {
        QCOMPARE(zip.addFolder(dir.path() + QStringLiteral("/Top")), Zip::Ok);
        QCOMPARE(zip.finishArchive(), Zip::Ok);
        ZipReader reader;
        QVERIFY2(reader.open(archive), qPrintable(reader.error()));
        QCOMPARE(reader.entries().size(), 1);
        // Only this user may read what is packed.
        QCOMPARE(QFileInfo(archive).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    } else {
        QVERIFY(!zip.errorDetail().isEmpty());
        // With no archive open, finishing has nothing to do and reports success.
        QCOMPARE(zip.finishArchive(), Zip::Ok);
    }
    QCOMPARE(readFile(victim), before);
    // Opening the dangling link for writing would have created this file.
    QVERIFY(!QFileInfo::exists(missing));
    // The kept file still has its 5000 bytes, so the refusal came before any truncation.
    if (existing == QLatin1String("file") && !replace)
        QCOMPARE(QFileInfo(archive).size(), 5000);
}

void TestZip::errors()
{
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/a.txt=100") }));
    // One object goes through all the calls, and each result depends on the state the call before
    // left behind, so their order matters.
    Zip zip;
    QCOMPARE(zip.addFolder(dir.path() + QStringLiteral("/Top")), Zip::NoOpenArchive);
    QCOMPARE(zip.beginArchive(dir.path() + QStringLiteral("/out.zip"), false), Zip::Ok);
    // A missing folder is reported but does not close the archive, which the next beginArchive()
    // finds still open.
    QCOMPARE(zip.addFolder(dir.path() + QStringLiteral("/Missing")), Zip::FileNotFound);
    QVERIFY(zip.errorDetail().contains(QStringLiteral("/Missing")));
    QCOMPARE(zip.beginArchive(dir.path() + QStringLiteral("/nodir/out.zip"), true), Zip::OpenFailed);
    QVERIFY(zip.errorDetail().contains(QStringLiteral("/nodir/out.zip")));
    // The archive left open by the failed call was finished on the way.
    ZipReader reader;
    QVERIFY2(reader.open(dir.path() + QStringLiteral("/out.zip")), qPrintable(reader.error()));
    // An archive finished without entries is still a readable one.
    QCOMPARE(reader.entries().size(), 0);
}

void TestZip::abortBetweenEntries()
{
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(),
                     { QStringLiteral("Top/a=100"), QStringLiteral("Top/b=100"), QStringLiteral("Top/c/"),
                       QStringLiteral("Top/d=100") }));
    const QString archive = dir.path() + QStringLiteral("/out.zip");
    Zip zip;
    // The abort is requested as soon as an entry is reported, so the first one is complete and the
    // remaining three of a, b, c/ and d are left out.
    connect(&zip, &Zip::entryAdded, &zip, &Zip::abortCompression);
    QCOMPARE(zip.beginArchive(archive, false), Zip::Ok);
    // Stopping early is not an error, and finishArchive() still writes a directory for what was
    // packed.
    QCOMPARE(zip.addFolder(dir.path() + QStringLiteral("/Top")), Zip::Ok);
    QCOMPARE(zip.finishArchive(), Zip::Ok);
    ZipReader reader;
    QVERIFY2(reader.open(archive), qPrintable(reader.error()));
    QCOMPARE(reader.entries().size(), 1);
    const QString unzip = unzipTest(archive);
    QVERIFY2(unzip.isEmpty(), qPrintable(unzip));
}

// The classic end record counts entries in 16 bits, up to 65535; 16 * 4100 = 65600 files go past
// that while the data stays tiny.
void TestZip::manyEntriesUseZip64()
{
    QTemporaryDir dir;
    const int folders = 16;
    const int perFolder = 4100; // 65600 entries in all
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("%1/Top/d%2/").arg(dir.path()).arg(f);
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < perFolder; ++i) {
            QFile file(folder + QString::number(i));
            // Opening for writing is enough to create the empty file; the destructor closes it.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    ZipReader reader;
    pack(dir.path(), QStringLiteral("Top"), &reader);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(reader.hasZip64End());
    // The d folders hold files and so get no entries of their own, which makes 65601.
    QCOMPARE(reader.entries().size(), folders * perFolder + 1); // and Top/, which holds only folders
    const QByteArray archive = readFile(dir.path() + QStringLiteral("/out.zip"));
    // The end record is the last 22 bytes and its total count stands at offset 10. 0xFFFF sends a
    // reader to the ZIP64 record for the real number.
    QCOMPARE(u16(archive, archive.size() - 22 + 10), quint16(0xFFFF));
    // Sizes and offsets still fit: those fields keep their classic form.
    QCOMPARE(u32(archive, archive.size() - 22 + 16), quint32(reader.centralDirectoryOffset()));
    for (const ZipReader::Entry &e : reader.entries())
        QVERIFY(e.centralExtra.isEmpty());
    const QString unzip = unzipTest(dir.path() + QStringLiteral("/out.zip"));
    QVERIFY2(unzip.isEmpty(), qPrintable(unzip));
    if (havePython()) {
        QStringList names;
        // Extraction is off, which spares writing 65601 entries to disk again; testzip() and the
        // names are still checked.
        const QString python = pythonCheck(dir.path() + QStringLiteral("/out.zip"), dir.path(), &names, false);
        QVERIFY2(python.isEmpty(), qPrintable(python));
        QCOMPARE(names.size(), reader.entries().size());
    }
}

// Offsets past 4 GiB are reached with a gap at the front of the archive instead of that much data,
// so the test can use small files.
void TestZip::largeOffsetsUseZip64()
{
    QTemporaryDir dir;
    QVERIFY(makeTree(dir.path(),
                     { QStringLiteral("Top/a.txt=5000"), QStringLiteral("Top/b.bin~300000"), QStringLiteral("Top/c=10"),
                       QStringLiteral("Top/e/") }));
    const QString archive = dir.path() + QStringLiteral("/out.zip");
    // 4294979641, more than a 32-bit offset can hold.
    const qint64 gap = (qint64(1) << 32) + 12345;
    Zip zip;
    zip.setLeadingGapForTesting(gap);
    QCOMPARE(zip.beginArchive(archive, false), Zip::Ok);
    QCOMPARE(zip.addFolder(dir.path() + QStringLiteral("/Top")), Zip::Ok);
    QCOMPARE(zip.finishArchive(), Zip::Ok);

    ZipReader reader;
    QVERIFY2(reader.open(archive), qPrintable(reader.error()));
    QVERIFY(reader.hasZip64End());
    QCOMPARE(reader.entries().size(), 4);
    for (const ZipReader::Entry &e : reader.entries()) {
        QVERIFY(e.localHeaderOffset >= gap);
        QCOMPARE(e.versionNeeded, quint16(45));
        // The extra field has a 2-byte id, a 2-byte length and one 8-byte value. The sizes fit
        // their classic fields and are not repeated here.
        QCOMPARE(e.centralExtra.size(), 4 + 8); // the offset alone
        // A local header holds sizes but no offset, so it needs no ZIP64 field here.
        QVERIFY(e.localExtra.isEmpty());
    }
    verifyAgainstSource(reader, dir.path());
}

void TestZip::largeFileUsesZip64()
{
#if defined(__SANITIZE_THREAD__)
    QSKIP("4 GiB take too long under the race checks, which run the same code on the smaller archives");
#endif
    QTemporaryDir dir;
    if (QStorageInfo(dir.path()).bytesAvailable() < (qint64(1) << 30))
        QSKIP("needs 1 GiB of free space for the archive of a sparse 4 GiB file");
    QVERIFY(makeTree(dir.path(), { QStringLiteral("Top/small.txt=100") }));
    // 4295032835 bytes, past the 32-bit limit of 4294967295, so a size cut to 32 bits would come
    // out as 65539.
    const qint64 size = (qint64(4) << 30) + 65536 + 3;
    // Named .png so that run-length matching, cheap on zeros, packs it.
    QFile big(dir.path() + QStringLiteral("/Top/big.png"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(textBytes(100000));
    // Growing the file by resize() writes no data, which leaves a hole that reads as zeros between
    // the two texts.
    QVERIFY(big.resize(size - 100000));
    QVERIFY(big.seek(size - 100000));
    // The closing text starts at 4294932835 and runs across the 4 GiB mark: 34461 bytes before it
    // and 65539 after. Its seed differs from the first text's, so the two cannot be confused.
    big.write(textBytes(100000, 9));
    big.close();
    QCOMPARE(QFileInfo(big.fileName()).size(), size);

    ZipReader reader;
    pack(dir.path(), QStringLiteral("Top"), &reader);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(reader.entries().size(), 2);
    // The entries are sorted by name, so big.png comes before small.txt.
    const ZipReader::Entry e = reader.entries().first();
    QCOMPARE(e.name, QStringLiteral("Top/big.png"));
    QCOMPARE(e.uncompressedSize, size);
    QCOMPARE(e.versionNeeded, quint16(45));
    // Id and length, then both sizes as 8-byte values: the local header carries the original and
    // the compressed size together, although the latter would fit in 32 bits.
    QCOMPARE(e.localExtra.size(), 4 + 16);
    QVERIFY(!reader.hasZip64End()); // the archive itself stays small
    // unzip checks the data against its checksum; verifyAgainstSource() would read the whole 4 GiB
    // source into memory.
    const QString unzip = unzipTest(dir.path() + QStringLiteral("/out.zip"));
    QVERIFY2(unzip.isEmpty(), qPrintable(unzip));
}

// Runs on a QCoreApplication, so the zip tests need no display.
QTEST_GUILESS_MAIN(TestZip)
#include "tst_zip.moc"
