/*
 * Checks which listed versions versionsNewerThan() returns for an installed one. Each row gives
 * the versions as plain text; newerThan() wraps them in XML, builds the collection from it and
 * compares the version texts it gets back. The comparison includes the order, so the result has to
 * keep that of the list.
 */
#include "core/api/updates/versiondescription.h"
#include "core/api/updates/versiondescriptionscollection.h"

#include <QDomDocument>
#include <QtTest>

using mirabold::core::api::updates::VersionDescription;
using mirabold::core::api::updates::VersionDescriptionsCollection;

class TestVersionDescriptionsCollection : public QObject
{
    Q_OBJECT

private slots:
    void newerThan_data();
    void newerThan();
};

void TestVersionDescriptionsCollection::newerThan_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QStringList>("newer");

    // Deliberately unsorted. Against "4.13", "4.9" is left out because 9 is less than 13, though
    // as text it would be greater; "4.13.1" is newer because of its extra part.
    const QStringList listed { "4.12", "4.9", "4.14", "4.13", "4.13.1", "5.0", "4.10" };
    QTest::newRow("numbers, not text") << listed << "4.13" << QStringList { "4.14", "4.13.1", "5.0" };
    QTest::newRow("older installation") << listed << "4.9"
                                        << QStringList { "4.12", "4.14", "4.13", "4.13.1", "5.0", "4.10" };
    // "5" equals "5.0", the highest one listed, so nothing is newer.
    QTest::newRow("missing parts are zero") << listed << "5" << QStringList();
    QTest::newRow("nothing listed") << QStringList() << "4.13" << QStringList();
}

void TestVersionDescriptionsCollection::newerThan()
{
    QFETCH(QStringList, listed);
    QFETCH(QString, installed);
    QFETCH(QStringList, newer);

    QString versions;
    for (const QString &text : qAsConst(listed))
        versions += QStringLiteral("<version><version>%1</version></version>").arg(text);
    QDomDocument document;
    QVERIFY(document.setContent(QStringLiteral("<data><versions>%1</versions></data>").arg(versions)));
    const VersionDescriptionsCollection collection(document.documentElement());

    QStringList found;
    const QList<VersionDescription *> newerVersions = collection.versionsNewerThan(installed);
    for (const VersionDescription *version : newerVersions)
        found.append(version->version());
    QCOMPARE(found, newer);
}

QTEST_GUILESS_MAIN(TestVersionDescriptionsCollection)
#include "tst_versiondescriptionscollection.moc"
