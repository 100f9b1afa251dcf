/*
 * Opens the about dialog and compares its product, version and build labels with the values
 * compiled into the client, then checks that the logo is there, that no text is cut off and that
 * the button closes it.
 */
#include "app/configuration.h"
#include "buildsettings.h"
#include "resourcesinit.h"
#include "ui/views/aboutdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

using mirabold::ui::views::AboutDialog;

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initMiraboldResources(); }
    void showsProductVersionAndBuildInFull();
};

void TestAboutDialog::showsProductVersionAndBuildInFull()
{
    AboutDialog dialog;
    dialog.show();
    // The label widths compared below are settled only when the dialog has been laid out and
    // shown.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto label = [&dialog](const char *name) { return dialog.findChild<QLabel *>(QLatin1String(name)); };

    QCOMPARE(label("lblProductName")->text(), QStringLiteral("Mirabold"));
    QCOMPARE(label("lblVersion")->text(),
             QStringLiteral("Version: %1 for Linux").arg(mirabold::Configuration::applicationVersion()));
    QCOMPARE(label("lblBuild")->text(), QStringLiteral("Build: ") + mirabold::buildsettings::buildNumber);
    QVERIFY(!label("lblCopyright")->text().isEmpty());
    QVERIFY(!label("lblLogo")->pixmap(Qt::ReturnByValue).isNull());
    // Nothing cut off with the default font.
    for (const char *name : { "lblProductName", "lblVersion", "lblBuild", "lblCopyright" })
        QVERIFY2(label(name)->width() >= label(name)->sizeHint().width(), name);

    // The click is delivered before the call returns, so the dialog can be checked at once without
    // waiting.
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
