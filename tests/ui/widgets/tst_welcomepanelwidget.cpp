/*
 * Renders the panel at several widths into an image and compares single pixels with the two source
 * pictures, so a tile or logo that is off by a pixel tends to show as a wrong colour. Qt Test runs
 * initTestCase() before the rows, which lets them rely on the :/ resource paths.
 */
#include "resourcesinit.h"
#include "ui/widgets/welcomepanelwidget.h"

#include <QtTest>

using mirabold::ui::widgets::WelcomePanelWidget;

class TestWelcomePanelWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tileCoversTheWidthLogoSitsCentred_data();
    void tileCoversTheWidthLogoSitsCentred();
};

void TestWelcomePanelWidget::initTestCase()
{
    initMiraboldResources();
}

void TestWelcomePanelWidget::tileCoversTheWidthLogoSitsCentred_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("narrower than the tile") << 150;
    QTest::newRow("minimum window") << 700;
    QTest::newRow("default window") << 850;
    QTest::newRow("a tile's multiple") << 960;
}

void TestWelcomePanelWidget::tileCoversTheWidthLogoSitsCentred()
{
    QFETCH(int, width);
    const QImage tile
        = QImage(QStringLiteral(":/common/images/app_logo_bg.png")).convertToFormat(QImage::Format_ARGB32);
    const QImage logo
        = QImage(QStringLiteral(":/common/images/miraboldlogo.png")).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!tile.isNull() && !logo.isNull());
    // The logo is centred on the tile's height, not on the panel's, which is 10 pixels taller.
    const QPoint logoAt(10, (tile.height() - logo.height()) / 2);

    WelcomePanelWidget panel;
    panel.resize(width, tile.height() + 10);
    const QImage shot = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);

    // The tiles start one pixel left of the edge and reach the right edge.
    for (int x : { 0, width / 2, width - 2, width - 1 }) {
        for (int y : { 1, tile.height() - 2 }) {
            if (QRect(logoAt, logo.size()).contains(x, y))
                continue;
            // With the first tile at -1, panel column x shows tile column x + 1; the modulo wraps,
            // so x = tile width - 1 already shows column 0 of the next tile.
            const QRgb expected = tile.pixel((x + 1) % tile.width(), y);
            // A translucent tile pixel would blend with the background and make the comparison
            // below meaningless.
            QCOMPARE(qAlpha(expected), 255);
            QCOMPARE(QColor(shot.pixel(x, y)), QColor(expected));
        }
        QCOMPARE(QColor(shot.pixel(x, tile.height() + 5)), QColor(Qt::white)); // below the tile
    }

    // An opaque pixel of the logo shows where the logo goes.
    const int row = logo.height() / 2;
    int column = 0;
    // Half-transparent logo pixels mix with the tile behind them, so the search goes on to a fully
    // opaque one.
    while (column < logo.width() && qAlpha(logo.pixel(column, row)) < 255)
        ++column;
    QVERIFY(column < logo.width());
    QCOMPARE(QColor(shot.pixel(logoAt + QPoint(column, row))), QColor(logo.pixel(column, row)));
}

QTEST_MAIN(TestWelcomePanelWidget)
#include "tst_welcomepanelwidget.moc"
