/*
 * Checks how MultiSelectCompleter completes one address in a field that holds several. splitPath()
 * has to give only the text after the last separator, and pathFromIndex() has to put the chosen
 * entry behind what was typed before. Comma, semicolon and space all count as separators.
 */
#include "ui/helpers/multiselectcompleter.h"

#include <QLineEdit>
#include <QStringListModel>
#include <QtTest>

class TestMultiSelectCompleter : public QObject
{
    Q_OBJECT

private slots:
    void splitPath_data();
    void splitPath();
    void pathFromIndex_data();
    void pathFromIndex();
};

void TestMultiSelectCompleter::splitPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("prefix");
    QTest::newRow("no separator") << "ann" << QStringList { "ann" };
    QTest::newRow("after a comma") << "ann@x.org,bo" << QStringList { "bo" };
    QTest::newRow("after comma and space") << "ann@x.org, bo" << QStringList { "bo" };
    QTest::newRow("after a semicolon") << "a@x.org;b@x.org;c" << QStringList { "c" };
    // A separator at the end begins a new address, so the prefix is one empty string and not an
    // empty list.
    QTest::newRow("ends with a separator") << "ann@x.org, " << QStringList { "" };
    QTest::newRow("empty") << "" << QStringList { "" };
}

void TestMultiSelectCompleter::splitPath()
{
    QFETCH(QString, path);
    const MultiSelectCompleter completer({}, QStringLiteral(",; "));
    QTEST(completer.splitPath(path), "prefix");
}

void TestMultiSelectCompleter::pathFromIndex_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    QTest::newRow("first address") << "bo"
                                   << "bob@example.org";
    QTest::newRow("keeps what came before") << "ann@x.org, bo"
                                            << "ann@x.org, bob@example.org";
    QTest::newRow("a run of separators stays") << "ann@x.org;  bo"
                                               << "ann@x.org;  bob@example.org";
    QTest::newRow("only separators") << " ,bo"
                                     << "bob@example.org";
}

void TestMultiSelectCompleter::pathFromIndex()
{
    QFETCH(QString, typed);
    QLineEdit edit;
    MultiSelectCompleter completer({ QStringLiteral("bob@example.org") }, QStringLiteral(",; "));
    completer.setCaseSensitivity(Qt::CaseInsensitive);
    // Also makes edit the completer's widget, through which pathFromIndex() can reach the typed
    // text.
    edit.setCompleter(&completer);
    edit.setText(typed);
    const QModelIndex index = completer.model()->index(0, 0);
    QTEST(completer.pathFromIndex(index), "result");
    // The completer was declared last and is destroyed first, so edit lets go of it while it still
    // exists.
    edit.setCompleter(nullptr);
}

QTEST_MAIN(TestMultiSelectCompleter)
#include "tst_multiselectcompleter.moc"
