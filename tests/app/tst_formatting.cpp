/*
 * Checks the texts that show a file size and a remaining transfer time. Each test is a pair: the
 * _data function fills a table of inputs and expected strings, and Qt Test runs the function of
 * the same name once per row, which fetches the row and compares exactly. Nothing is shared
 * between rows, so their order is free.
 */
#include "app/formatting.h"

#include <QtTest>

class TestFormatting : public QObject
{
    Q_OBJECT

private slots:
    void formatSize_data();
    void formatSize();
    void formatRemainingTime_data();
    void formatRemainingTime();
};

void TestFormatting::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "0.0 byte(s)";
    QTest::newRow("1023") << qint64(1023) << "1023.0 byte(s)";
    QTest::newRow("1 KB") << qint64(1024) << "1.0 KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
    // 1048575 / 1024 is 1023 in whole numbers, which ends the division at KB, while the shown
    // value 1023.999 rounds to 1024.0.
    QTest::newRow("integer count stops the loop") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("5 MB") << qint64(5242880) << "5.0 MB";
    QTest::newRow("4 GiB") << qint64(4294967296) << "4.0 GB";
    QTest::newRow("2 TB") << qint64(2199023255552) << "2.0 TB";
    QTest::newRow("beyond TB stays TB") << qint64(1125899906842624) << "1024.0 TB";
    QTest::newRow("negative is not divided") << qint64(-2048) << "-2048.0 byte(s)";
}

void TestFormatting::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(mirabold::formatSize(bytes), expected);
}

void TestFormatting::formatRemainingTime_data()
{
    QTest::addColumn<qint64>("speed");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("expected");

    QTest::newRow("speed 0") << qint64(0) << qint64(123456) << "-";
    QTest::newRow("nothing left") << qint64(1000) << qint64(0) << "00 sec";
    QTest::newRow("seconds padded") << qint64(1000) << qint64(7000) << "07 sec";
    // 59999 / 1000 is cut to 59, not rounded up to a full minute.
    QTest::newRow("59 sec") << qint64(1000) << qint64(59999) << "59 sec";
    QTest::newRow("one minute") << qint64(1000) << qint64(60000) << "01:00";
    QTest::newRow("minutes and seconds") << qint64(1) << qint64(309) << "05:09";
    QTest::newRow("one hour, space padded") << qint64(1000) << qint64(3600000) << " 1:00:00";
    QTest::newRow("hours") << qint64(1) << qint64(3909) << " 1:05:09";
    QTest::newRow("twelve hours") << qint64(1) << qint64(43200) << "12:00:00";
    // Guards the arithmetic: a 32-bit float near 360000001 moves in steps of 32, so the last
    // second would be lost and the text would end in 00:00.
    QTest::newRow("beyond float precision") << qint64(1) << qint64(360000001) << "100000:00:01";
}

void TestFormatting::formatRemainingTime()
{
    QFETCH(qint64, speed);
    QFETCH(qint64, remaining);
    QFETCH(QString, expected);
    QCOMPARE(mirabold::formatRemainingTime(speed, remaining), expected);
}

QTEST_APPLESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
