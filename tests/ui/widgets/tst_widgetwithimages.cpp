/*
 * Moves and presses a simulated mouse and reads the centre pixel of the widget's picture to tell
 * which image it paints. The images are single colours of 40 by 20, the size given to the widgets,
 * so one pixel is enough. The setters take pointers to images on the test's stack; these are
 * declared before the widgets and so outlive them.
 */
#include "ui/widgets/widgetwithimages.h"

#include <QtTest>

using mirabold::ui::widgets::WidgetWithImages;

class TestWidgetWithImages : public QObject
{
    Q_OBJECT

private slots:
    void hoverShowsTheHoverImageWhereThereIsOne();
    void anyButtonClicksOnThePress_data();
    void anyButtonClicksOnThePress();

private:
    static QImage filled(Qt::GlobalColor colour)
    {
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }
    static QColor shownAt(WidgetWithImages *widget) { return widget->grab().toImage().pixelColor(20, 10); }
};

void TestWidgetWithImages::hoverShowsTheHoverImageWhereThereIsOne()
{
    const QImage red = filled(Qt::red), green = filled(Qt::green), blue = filled(Qt::blue);
    QWidget strip;
    strip.resize(200, 40);
    // The strip owns both children and deletes them when it leaves scope.
    auto *link = new WidgetWithImages(&strip);
    link->setGeometry(0, 0, 40, 20);
    link->setNormalImage(&red);
    link->setHoverImage(&green);
    auto *cap = new WidgetWithImages(&strip); // a strip's cap: no hover image
    cap->setGeometry(60, 0, 40, 20);
    cap->setNormalImage(&blue);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));

    // Starts from a spot that neither child covers: they end at x = 39 and x = 99.
    QTest::mouseMove(&strip, QPoint(150, 30));
    QVERIFY(!link->isHovered());
    QCOMPARE(shownAt(link), QColor(Qt::red));

    QTest::mouseMove(link, QPoint(20, 10));
    // Hover changes when the enter event is handled, which may be after mouseMove() returns, so
    // this polls the event loop.
    QTRY_VERIFY(link->isHovered());
    QCOMPARE(shownAt(link), QColor(Qt::green));

    QTest::mouseMove(cap, QPoint(20, 10));
    QTRY_VERIFY(cap->isHovered());
    QVERIFY(!link->isHovered());
    QCOMPARE(shownAt(link), QColor(Qt::red));
    // Without a hover image the normal one has to stay while the pointer is inside.
    QCOMPARE(shownAt(cap), QColor(Qt::blue));

    QTest::mouseMove(&strip, QPoint(150, 30));
    QTRY_VERIFY(!cap->isHovered());
    QCOMPARE(shownAt(cap), QColor(Qt::blue));
}

void TestWidgetWithImages::anyButtonClicksOnThePress_data()
{
    QTest::addColumn<int>("buttonValue"); // a Qt::MouseButton
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
}

void TestWidgetWithImages::anyButtonClicksOnThePress()
{
    QFETCH(int, buttonValue);
    const auto button = Qt::MouseButton(buttonValue);
    const QImage red = filled(Qt::red);
    WidgetWithImages link;
    link.resize(40, 20);
    link.setNormalImage(&red);
    link.show();
    QVERIFY(QTest::qWaitForWindowExposed(&link));
    QSignalSpy clicked(&link, &WidgetWithImages::mouseClicked);

    QTest::mousePress(&link, button, Qt::NoModifier, QPoint(20, 10));
    // One signal before any release shows that the press triggers it; the same count afterwards
    // shows that the release adds none.
    QCOMPARE(clicked.count(), 1);
    QTest::mouseRelease(&link, button, Qt::NoModifier, QPoint(20, 10));
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(TestWidgetWithImages)
#include "tst_widgetwithimages.moc"
