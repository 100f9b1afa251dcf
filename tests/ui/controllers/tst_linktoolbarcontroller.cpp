/*
 * Checks a strip of image links: each widget paints its normal or hover image, and a click on a
 * link hands exactly one address to the browser. initTestCase() logs in, waits until the cache
 * holds the user and builds one strip with one controller, which the data rows then share.
 * BrowserStandIn is registered as the handler for https, so no real browser opens and the test can
 * read the address.
 */
#include "clientfixture.h"
#include "resourcesinit.h"
#include "ui/controllers/linktoolbarcontroller.h"
#include "ui/helpers/localdatastorage.h"
#include "ui/widgets/widgetwithimages.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QUrlQuery>
#include <QtTest>

using mirabold::ui::controllers::LinkToolbarController;
using mirabold::ui::helpers::LocalDataStorage;
using mirabold::ui::widgets::WidgetWithImages;

// Takes what the client hands to the desktop's browser.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Called by name through QDesktopServices, so it has to stay a slot that takes one QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

class TestLinkToolbarController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void eachLinkShowsItsImagesAndOpensItsPage_data();
    void eachLinkShowsItsImagesAndOpensItsPage();

private:
    // What the widget paints, without any background.
    static QImage painted(QWidget *widget);

    ClientFixture m_fixture;
    BrowserStandIn m_browser;
    QWidget m_toolbar;
    // In strip order, as the "position" column indexes this list. The widgets are children of
    // m_toolbar and are deleted with it.
    QList<WidgetWithImages *> m_widgets;
    LinkToolbarController *m_controller = nullptr;
};

void TestLinkToolbarController::initTestCase()
{
    initMiraboldResources();
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
    // Links are signed for the user the cache holds.
    QSignalSpy changed(LocalDataStorage::instance(), &LocalDataStorage::dataChanged);
    // The empty result is expected: this lookup only starts the request, and the spy above has to
    // be there before the answer.
    QVERIFY(!LocalDataStorage::instance()->user());
    QTRY_VERIFY(changed.contains({ int(LocalDataStorage::User) }));
    QVERIFY(LocalDataStorage::instance()->user());

    // The strip as the main window lays it out: caps and links side by side.
    auto *layout = new QHBoxLayout(&m_toolbar);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    // The test compares painted widgets with the image files, size included, so each width and the
    // height of 25 must equal those of the image. Together the widgets are 404 pixels wide.
    for (int width : { 113, 76, 44, 42, 56, 61, 12 }) {
        auto *widget = new WidgetWithImages(&m_toolbar);
        widget->setFixedSize(width, 25);
        layout->addWidget(widget);
        m_widgets.append(widget);
    }
    m_controller = new LinkToolbarController(
        { m_widgets[0], m_widgets[1], m_widgets[2], m_widgets[3], m_widgets[4], m_widgets[5], m_widgets[6] },
        &m_toolbar);
    m_controller->setupLinkToolbar(); // again: still one page per press
    m_toolbar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_toolbar));
}

void TestLinkToolbarController::cleanupTestCase()
{
    // The handler must not stay registered once m_browser is gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    m_fixture.server().stop();
}

QImage TestLinkToolbarController::painted(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background that render() draws by default.
    // It would fill the transparent pixels, and the comparison with the image file would fail.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void TestLinkToolbarController::eachLinkShowsItsImagesAndOpensItsPage_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("hoverImage");
    QTest::addColumn<QString>("page"); // empty: no page

    // A cap has the same image in both states and an empty page, so hovering must change nothing
    // and a click must open nothing.
    QTest::newRow("left cap") << 0 << "left"
                              << "left" << QString();
    QTest::newRow("my account") << 1 << "m0"
                                << "m0_h"
                                << "account";
    QTest::newRow("inbox") << 2 << "m1"
                           << "m1_h"
                           << "inbox";
    QTest::newRow("sent") << 3 << "m2"
                          << "m2_h"
                          << "sentitems";
    QTest::newRow("storage") << 4 << "m3"
                             << "m3_h"
                             << "storage";
    QTest::newRow("contacts") << 5 << "m4"
                              << "m4_h"
                              << "contacts";
    QTest::newRow("right cap") << 6 << "right"
                               << "right" << QString();
}

void TestLinkToolbarController::eachLinkShowsItsImagesAndOpensItsPage()
{
    QFETCH(int, position);
    QFETCH(QString, image);
    QFETCH(QString, hoverImage);
    QFETCH(QString, page);
    // Converted to the format painted() uses, because QImage doesn't treat images of different
    // formats as equal.
    auto resource = [](const QString &name) {
        return QImage(QStringLiteral(":/toolbar/%1.png").arg(name))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    WidgetWithImages *widget = m_widgets.at(position);

    // Moves the pointer 10 pixels beyond the bottom right corner, to (413, 34) for a strip of 404
    // by 25, so that a hover left by the previous row ends.
    QTest::mouseMove(&m_toolbar, QPoint(m_toolbar.width() - 1, m_toolbar.height() - 1) + QPoint(10, 10));
    QTRY_VERIFY(!widget->isHovered());
    QCOMPARE(painted(widget), resource(image));
    QTest::mouseMove(widget, widget->rect().center());
    QTRY_VERIFY(widget->isHovered());
    QCOMPARE(painted(widget), resource(hoverImage));

    // The list is shared by the rows, so addresses from earlier clicks have to go before counting.
    m_browser.opened.clear();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    if (page.isEmpty()) {
        QVERIFY(m_browser.opened.isEmpty());
        return;
    }
    QCOMPARE(m_browser.opened.size(), 1);
    const QUrl url = m_browser.opened.first();
    // The authority includes the port, so the address must lead to exactly the host and port the
    // client talks to.
    QCOMPARE(url.authority(), m_fixture.server().apiHost());
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("url")), page);
}

QTEST_MAIN(TestLinkToolbarController)
#include "tst_linktoolbarcontroller.moc"
