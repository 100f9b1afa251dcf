/*
 * Tests the reading of vCards on two levels: whole folders through the automation object for the
 * local address book, and single byte strings straight through VCardParser. For a folder, walk()
 * goes from the application object to the session, logs on, opens the contacts folder and reads
 * its items by position. Both helpers flatten the result to "first|last|email" rows, so a test is
 * one list comparison. A step that fails gives a marker row such as "<null>", and the reason comes
 * back through the error argument.
 */
#include "app/platform/automationobject.h"
#include "app/platform/contactsources.h"
#include "app/platform/vcardparser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace mirabold::platform;

namespace {

// "first|last|email" per entry, as the readers walk the local address book.
QStringList walk(const QString &folder, QString *error = nullptr)
{
    AutomationObject::Options options;
    options.contactsFolder = folder;
    const auto application
        = createAutomationObject(contactSourceControl(ContactSource::LocalAddressBook), options, error);
    // An unusable folder shows here already, as a null object with the reason in error, before any
    // logon.
    if (application->isNull())
        return { QStringLiteral("<null>") };
    const auto session = application->querySubObject(QStringLiteral("Session"));
    if (!session || !session->dynamicCall(QStringLiteral("Logon()")).isValid())
        return { QStringLiteral("<no session>") };
    // The folder is asked for by the name of the enum value, passed as text.
    const auto contacts = session->querySubObject(QStringLiteral("GetDefaultFolder(OlDefaultFolders)"),
                                                  { QStringLiteral("olFolderContacts") });
    const auto items = contacts ? contacts->querySubObject(QStringLiteral("Items")) : nullptr;
    if (!items)
        return { QStringLiteral("<no items>") };
    QStringList out;
    const int count = items->dynamicCall(QStringLiteral("Count()")).toInt();
    // Positions run from 1 up to and including the count, unlike those of the web address book,
    // which start at 0.
    for (int position = 1; position <= count; ++position) {
        const auto item = items->querySubObject(QStringLiteral("Item(int)"), { position });
        out.append(item->dynamicCall(QStringLiteral("FirstName()")).toString() + QLatin1Char('|')
                   + item->dynamicCall(QStringLiteral("LastName()")).toString() + QLatin1Char('|')
                   + item->dynamicCall(QStringLiteral("Email1Address()")).toString());
    }
    // Past the end there is nothing, not a crash.
    if (items->querySubObject(QStringLiteral("Item(int)"), { count + 1 }))
        out.append(QStringLiteral("<item past the end>"));
    return out;
}

// Skips folder and automation object, so a failing row points at the parser itself. A card with
// several addresses gives several rows.
QStringList entries(const QByteArray &data)
{
    QStringList out;
    for (const VCardParser::Entry &entry : VCardParser::entries(VCardParser::parse(data)))
        out.append(entry.firstName + QLatin1Char('|') + entry.lastName + QLatin1Char('|') + entry.email);
    return out;
}

} // namespace

// The tests share no state: each folder test makes its own temporary folder or takes a path from
// its rows.
class TestVCardFolder : public QObject
{
    Q_OBJECT

private slots:
    void readsRealExports();
    void parsesTrickyLines_data();
    void parsesTrickyLines();
    void missingFolderIsNotReachable_data();
    void missingFolderIsNotReachable();
    void emptyFolderGivesNoEntries();
};

// Equal entries are not merged: four rows in the middle of the list stand there twice. The letter
// case of an address is kept too, as the one ending in "Example.IE" shows.
void TestVCardFolder::readsRealExports()
{
    // The files in name order; one entry per address, one without an
    // address for a card that has none.
    const QStringList expected {
        QString::fromUtf8("小明|王|xiaoming.wang@example.cn"),
        QString::fromUtf8(
            "René|Müller-Lüdenscheidt|rene.mueller-luedenscheidt@stadtwerke-beispiel-luedenscheid.example"),
        QString::fromUtf8("Zoë|O'Brien, Jr.|zoe.obrien@example.ie"),
        QString::fromUtf8("Zoë|O'Brien, Jr.|ZOE@Example.IE"),
        QString::fromUtf8("Björn|Ångström|bjoern.angstrom@example.se"),
        QString::fromUtf8("Björn|Ångström|b.angstrom@uni-example.se"),
        QString::fromUtf8("François|Lefèvre|francois.lefevre@example.fr"),
        QString::fromUtf8("Åsa|Lindström|asa.lindstrom@example.se"),
        QString::fromUtf8("Åsa|Lindström|asa@home.example"),
        QString::fromUtf8("Tomasz|Wiśniewski|t.wisniewski@example.pl"),
        QString::fromUtf8("Facility|Desk|"),
        QString::fromUtf8("Jürgen|Müller|juergen.mueller@example.de"),
        QString::fromUtf8("Jürgen|Müller|j.mueller@kanzlei-example.de"),
        QString::fromUtf8("Chloé|Dubois-Léger|chloe.dubois@example.fr"),
        QString::fromUtf8("Printer Room 4||"),
        QString::fromUtf8("Jürgen|Müller|juergen.mueller@example.de"),
        QString::fromUtf8("Jürgen|Müller|j.mueller@kanzlei-example.de"),
        QString::fromUtf8("Chloé|Dubois-Léger|chloe.dubois@example.fr"),
        QString::fromUtf8("Printer Room 4||"),
        QString::fromUtf8("Adebayo Christopher Olumide|Oyelaran-Whitfield|"
                          "adebayo.oyelaran-whitfield@engineering-consultancy-example.co.uk"),
        QString::fromUtf8("Adebayo Christopher Olumide|Oyelaran-Whitfield|ade.ow@example.ng"),
    };
    // The cards are copied so that the stray files below can be added without touching the folder
    // the build names in VCARDS_DIR.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QFileInfo &file : QDir(QStringLiteral(VCARDS_DIR)).entryInfoList({ QStringLiteral("*.vcf") }))
        QVERIFY(QFile::copy(file.filePath(), dir.filePath(file.fileName())));
    // Neither a file of another kind nor a FIFO named like a card (which
    // would block the reading for good) is read.
    QFile other(dir.filePath(QStringLiteral("notes.txt")));
    // The content is a complete card, so reading this file by mistake would add a row and fail the
    // comparison.
    QVERIFY(other.open(QIODevice::WriteOnly) && other.write("BEGIN:VCARD\nEMAIL:x@example.com\nEND:VCARD\n") > 0);
    other.close();
    // The name passes a filter on *.vcf, so the kind of file has to be checked before it is
    // opened.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.vcf"))).constData(), 0600), 0);

    QCOMPARE(walk(dir.path()), expected);
}

void TestVCardFolder::parsesTrickyLines_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QStringList>("expected");

    // Without an N line the formatted name moves to the first name and the last name stays empty.
    QTest::newRow("no N, formatted name only")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Reception\r\nEMAIL:desk@example.com\r\nEND:VCARD\r\n")
        << QStringList { "Reception||desk@example.com" };
    // A lone 0xFC byte is not valid UTF-8, but in Windows-1252 it is "ü", so the parser has to
    // fall back to that encoding.
    QTest::newRow("Windows-1252 without a charset")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nN:M\xfcller;J\xfcrgen\nEMAIL:j@example.de\nEND:VCARD\n")
        << QStringList { QString::fromUtf8("Jürgen|Müller|j@example.de") };
    // A line break followed by a tab or a space is a fold and is removed together with that one
    // character: "Sm" and "ith" become "Smith". Property names must match in lower case too.
    QTest::newRow("folded with a tab, lower-case names")
        << QByteArray("begin:vcard\r\nversion:4.0\r\nn:Sm\r\n\tith;Ann;;;\r\nemail;pref=1:ann@\r\n example.com\r\n"
                      "end:vcard\r\n")
        << QStringList { "Ann|Smith|ann@example.com" };
    // The colon inside the quotes must not end the parameters; the value starts after the first
    // colon outside them.
    QTest::newRow("quoted parameter holding a colon")
        << QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nN:Lee;Kim;;;\r\nEMAIL;LABEL=\"a:b\";TYPE=work:kim@example.com\r\n"
                      "END:VCARD\r\n")
        << QStringList { "Kim|Lee|kim@example.com" };
    // The first END:VCARD closes the inner card alone, so the address after it still counts for
    // the outer one. The inner name and address give no row.
    QTest::newRow("nested card belongs to the outer one")
        << QByteArray("BEGIN:VCARD\nVERSION:2.1\nN:Boss;Big\nAGENT:\nBEGIN:VCARD\nN:Helper;Little\n"
                      "EMAIL:little@example.com\nEND:VCARD\nEMAIL:big@example.com\nEND:VCARD\n")
        << QStringList { "Big|Boss|big@example.com" };
    // Two cards are begun and none is ended, so not even the name already read comes out.
    QTest::newRow("unterminated card is dropped")
        << QByteArray("BEGIN:VCARD\nN:Half;Card\nBEGIN:VCARD\n") << QStringList {};
    // Text outside a card is skipped, and so is a line without a colon inside one; the rest of
    // that card is still read.
    QTest::newRow("garbage between cards")
        << QByteArray("hello\n\nBEGIN:VCARD\nno colon here\nN:Ok;Card\nEMAIL:ok@example.com\nEND:VCARD\n")
        << QStringList { "Card|Ok|ok@example.com" };
}

void TestVCardFolder::parsesTrickyLines()
{
    QFETCH(QByteArray, card);
    QFETCH(QStringList, expected);
    QCOMPARE(entries(card), expected);
}

// Each of the three causes has its own message, so the user can tell an unset path from a wrong
// one.
void TestVCardFolder::missingFolderIsNotReachable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not set") << QString() << "No contacts folder is set";
    QTest::newRow("missing") << "/nonexistent/Contacts"
                             << "does not exist";
    // The macro is a string literal and joins with the file name at compile time. The row needs
    // that README.md to exist, or the reason would be the one for a missing path.
    QTest::newRow("a file") << QStringLiteral(VCARDS_DIR "/README.md") << "is not a folder";
}

void TestVCardFolder::missingFolderIsNotReachable()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QString error;
    QCOMPARE(walk(path, &error), QStringList { "<null>" });
    // The reason is looked for as a part of the message, which may hold more, such as the path.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestVCardFolder::emptyFolderGivesNoEntries()
{
    QTemporaryDir dir;
    QString error;
    // An empty folder is a valid address book, not a failure: the session opens, the count is 0
    // and asking for item 1 gives nothing.
    QCOMPARE(walk(dir.path(), &error), QStringList());
    QVERIFY(error.isEmpty());
}

// A QCoreApplication is enough here, so the tests need no display.
QTEST_GUILESS_MAIN(TestVCardFolder)
#include "tst_vcardfolder.moc"
