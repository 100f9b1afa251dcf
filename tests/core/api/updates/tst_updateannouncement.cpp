/*
 * Feeds login answers, row by row, to shouldAskForUpdate() and checks two results: whether the
 * user is asked, and which version the configuration holds as announced afterwards. All rows share
 * the one Configuration instance, so rule() sets the announced version itself before each call and
 * no row depends on the one before it. The noted version is compared twice, once as held in memory
 * and once after a reload.
 */
#include "app/configuration.h"
#include "core/api/updates/updateannouncement.h"
#include "core/api/updates/versiondescriptionscollection.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

using mirabold::Configuration;
using mirabold::core::api::updates::shouldAskForUpdate;
using mirabold::core::api::updates::VersionDescriptionsCollection;

// Whether the versions found at login are put to the user, and what is
// noted as announced.
class TestUpdateAnnouncement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rule_data();
    void rule();

private:
    QTemporaryDir m_dir;
};

namespace {

QString version(const QString &text, const QString &critical = QStringLiteral("0"))
{
    return QStringLiteral("<version><version>%1</version><is_critical>%2</is_critical></version>").arg(text, critical);
}

} // namespace

void TestUpdateAnnouncement::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Has to happen before the first row, because rule() writes to the configuration and reloads
    // it; both then work on the test's own directory.
    Configuration::instance()->init(m_dir.path() + QLatin1Char('/'));
}

void TestUpdateAnnouncement::rule_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("announced");
    QTest::addColumn<bool>("ask");
    QTest::addColumn<QString>("announcedAfter");

    // The critical flag alone is no reason to ask: with nothing listed, the earlier "4.12" also
    // stays noted.
    QTest::newRow("no versions") << "<versions/><is_critical>1</is_critical>"
                                 << "4.12" << false << "4.12";
    QTest::newRow("no versions element") << "<os>1</os>"
                                         << "" << false << "";
    QTest::newRow("first announcement") << "<versions>" + version("4.14") + "</versions>"
                                        << "" << true << "4.14";
    QTest::newRow("already announced") << "<versions>" + version("4.14") + "</versions>"
                                       << "4.14" << false << "4.14";
    // Nothing here is newer than what was noted; the collection's flag alone brings the question
    // up again.
    QTest::newRow("already announced, critical")
        << "<versions>" + version("4.14") + "</versions><is_critical>1</is_critical>"
        << "4.14" << true << "4.14";
    QTest::newRow("newer than announced") << "<versions>" + version("4.14") + version("4.15") + "</versions>"
                                          << "4.14" << true << "4.15";
    // Text order: "4.9" is greater than "4.13".
    QTest::newRow("4.9 against 4.13") << "<versions>" + version("4.13") + version("4.9") + "</versions>"
                                      << "4.13" << true << "4.9";
    // The greatest text counts, not the last entry: "4.9" sorts above "4.13", so the list holds
    // nothing beyond the announced "4.9".
    QTest::newRow("4.9 announced") << "<versions>" + version("4.9") + version("4.13") + "</versions>"
                                   << "4.9" << false << "4.9";
    QTest::newRow("\"true\" is not critical")
        << "<versions>" + version("4.14", "true") + "</versions><is_critical>true</is_critical>"
        << "4.14" << false << "4.14";
    // Only the collection's own flag makes an update critical.
    QTest::newRow("one critical version") << "<versions>" + version("4.14", "1") + "</versions>"
                                          << "4.14" << false << "4.14";
}

void TestUpdateAnnouncement::rule()
{
    QFETCH(QString, data);
    QFETCH(QString, announced);
    QFETCH(bool, ask);
    QFETCH(QString, announcedAfter);

    QDomDocument document;
    // A row may hold several sibling elements, which is not a well-formed document, so they get a
    // common root that the collection then reads.
    QVERIFY(document.setContent(QStringLiteral("<data>%1</data>").arg(data)));
    const VersionDescriptionsCollection versions(document.documentElement());
    Configuration *configuration = Configuration::instance();
    configuration->setLastAvailableVersion(announced);

    QCOMPARE(shouldAskForUpdate(versions), ask);
    QCOMPARE(configuration->lastAvailableVersion(), announcedAfter);
    // What is noted is on disk, for the next start.
    configuration->reload();
    QCOMPARE(configuration->lastAvailableVersion(), announcedAfter);
}

QTEST_GUILESS_MAIN(TestUpdateAnnouncement)
#include "tst_updateannouncement.moc"
