/*
 * Checks the hex MD5 of byte arrays against fixed digests and that of files against a second
 * implementation, and expects an empty string for a file that can't be read. Qt Test calls each
 * _data slot first, then runs the slot of the same name once per row. The files live in one
 * temporary directory, where the size rows all write to the same data.bin.
 */
#include "md5/md5.h"

#include "testfiles.h"

#include <QTemporaryDir>
#include <QtTest>

using mirabold::md5::md5OfBytes;
using mirabold::md5::md5OfFile;

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void fileAcrossBlockBoundaries_data();
    void fileAcrossBlockBoundaries();
    void unreadableFileHasNoDigest_data();
    void unreadableFileHasNoDigest();

private:
    QTemporaryDir m_dir;
};

void TestMd5::bytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("digest");

    // The empty digest has bytes 00, 04 and 09: leading zeros must stay.
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz") << "c3fcd3d76192e4007dfb496cca67e13b";
    // At 80 bytes, the only row whose text doesn't fit into one 64-byte MD5 block.
    QTest::newRow("80 digits") << QByteArray("1234567890").repeated(8) << "57edf4a22be3c955ac49da2e2107b67a";
}

void TestMd5::bytes()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, digest);
    QCOMPARE(md5OfBytes(data), digest);
}

void TestMd5::fileAcrossBlockBoundaries_data()
{
    QTest::addColumn<qint64>("size");

    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    // A size of 20000001 leaves a last read of one byte and 50000000 one of half a block, so
    // hashing a full buffer after a short read would give a wrong digest.
    QTest::newRow("one block") << qint64(20000000);
    QTest::newRow("one block and a byte") << qint64(20000001);
    QTest::newRow("two blocks and a half") << qint64(50000000);
}

void TestMd5::fileAcrossBlockBoundaries()
{
    QFETCH(qint64, size);
    // Seeding with the size keeps a row's content from being a mere prefix of another's.
    const QByteArray content = patternBytes(size, quint32(size));
    const QString path = m_dir.filePath(QStringLiteral("data.bin"));
    QVERIFY(writeFile(path, content));

    QCOMPARE(md5OfFile(path), referenceMd5(content));
}

void TestMd5::unreadableFileHasNoDigest_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("missing") << m_dir.filePath(QStringLiteral("missing.bin"));
    // Opens fine, but reading at offset 0 fails (unmapped address).
    QTest::newRow("read fails") << QStringLiteral("/proc/self/mem");
}

void TestMd5::unreadableFileHasNoDigest()
{
    QFETCH(QString, path);
    // A null and an empty QString compare equal, so either passes.
    QCOMPARE(md5OfFile(path), QString());
}

QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
