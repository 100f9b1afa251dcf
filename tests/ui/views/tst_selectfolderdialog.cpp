/*
 * Runs the folder picker against a live test server and checks its tree, its buttons and the
 * requests it sends. The setup logs in once and creates a small folder tree that every test
 * expects to find, so a test that adds a folder must delete it again. Before each test, faults and
 * request counts on the server are reset. Answers arrive through one service signal shared by all
 * requests, so both the dialog and the helpers here have to sort them by request id. Some tests
 * emit that signal themselves to hand the dialog results of their own making.
 */
#include "clientfixture.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/folder.h"
#include "messageboxanswer.h"
#include "resourcesinit.h"
#include "ui/views/selectfolderdialog.h"
#include "ui/views/textdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <map>

using mirabold::core::MiraboldService;
using mirabold::core::api::commands::AbstractApiCommandResult;
using mirabold::core::records::Folder;
using mirabold::ui::views::SelectFolderDialog;
using mirabold::ui::views::TextDialog;

class TestSelectFolderDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void loadsTheTreeAndHandsOutTheChoice_data();
    void loadsTheTreeAndHandsOutTheChoice();
    void placesFoldersWhateverTheirOrder_data();
    void placesFoldersWhateverTheirOrder();
    void refusesWithoutARequest_data();
    void refusesWithoutARequest();
    void createsUnderTheSelectedFolder();
    void ignoresResultsOfOtherRequests();
    void failedDeleteKeepsTheFolderAndTheButton();

private:
    // A picker shown and loaded; the id and the folders of its list request.
    bool openLoaded(std::unique_ptr<SelectFolderDialog> *dialog, int *listId = nullptr, QList<Folder> *list = nullptr);
    // One call to the service, waited for; the answer in *answer.
    bool call(const std::function<int()> &request, AbstractApiCommandResult *answer = nullptr);
    bool createFolder(const QString &name, int parentId, int *id);
    // The service's own folder list, flushed behind anything sent before.
    QList<Folder> serviceFolders();

    // Finds a widget by type and object name at any depth, and gives null if none fits. Renaming a
    // widget in a dialog therefore breaks these tests at run time, not when they are built.
    template<class T> static T *child(QWidget *dialog, const char *name)
    {
        return dialog->findChild<T *>(QLatin1String(name));
    }
    // "Root(Child(Grandchild),Child)|Root" in the tree's order.
    static QString structure(QWidget *dialog);
    static QTreeWidgetItem *itemNamed(QWidget *dialog, const QString &name);
    // Opens the name dialog from "Create" and enters the name; empty cancels.
    void answerNameDialog(const QString &name, QString *title = nullptr, QString *prompt = nullptr);

    ClientFixture m_fixture;
    // Must stay below m_fixture: members are initialised in the order of their declaration, and
    // this reference is taken from it.
    ServerProcess &m_server = m_fixture.server();
    MiraboldService *m_service = nullptr;
    // Both ids are filled in once by initTestCase and only read afterwards.
    int m_rootId = 0;
    int m_alphaId = 0;
};

// The order matters: the fixture must be set up before logging in, and the service is fetched only
// after the login. If any step fails, the remaining tests are skipped.
void TestSelectFolderDialog::initTestCase()
{
    initMiraboldResources();
    QString error;
    QVERIFY2(m_fixture.setUp(&error), qPrintable(error));
    QVERIFY2(m_fixture.logIn(&error), qPrintable(error));
    m_service = MiraboldService::instance();

    // My storage(Alpha(Beta),Gamma); parent 0 creates in the root.
    int betaId = 0, gammaId = 0;
    // Alpha goes first because Beta needs its id as parent.
    QVERIFY(createFolder(QStringLiteral("Alpha"), 0, &m_alphaId));
    QVERIFY(createFolder(QStringLiteral("Beta"), m_alphaId, &betaId));
    QVERIFY(createFolder(QStringLiteral("Gamma"), 0, &gammaId));
    // The root is not created here, so its id is read back from the list, where it is the folder
    // whose parent is 0.
    for (const Folder &folder : serviceFolders()) {
        if (folder.parentId() == 0)
            m_rootId = folder.id();
    }
    QVERIFY(m_rootId > 0);
}

void TestSelectFolderDialog::cleanupTestCase()
{
    m_server.stop();
}

// Runs before each data row as well, so a request count covers just one row and an unused fault
// can't leak into the next.
void TestSelectFolderDialog::init()
{
    QVERIFY(m_server.clearFaults());
    QVERIFY(m_server.resetStats());
}

// Turns an asynchronous request into a blocking one. It listens first, sends the request, then
// runs the event loop until the answer with that id comes or 20 seconds pass. True means only that
// an answer came; whether it holds the expected data is for the caller to check.
bool TestSelectFolderDialog::call(const std::function<int()> &request, AbstractApiCommandResult *answer)
{
    int requestId = 0;
    bool answered = false;
    // Ends the connection when this method returns. The lambda refers to local variables, so a
    // late answer must not reach it after that.
    QObject context;
    connect(m_service, &MiraboldService::apiResultAvailable, &context, [&](int id, AbstractApiCommandResult *result) {
        // Answers to other requests, such as those of an open dialog, pass through here too. The
        // id stays 0 until request() returns, so this relies on the answer being delivered later,
        // from the event loop.
        if (id != requestId)
            return;
        answered = true;
        if (answer)
            *answer = *result; // shares the payload
    });
    requestId = request();
    // An id of 0 or less means there is nothing to wait for, so this fails at once instead of
    // running into the timeout.
    return requestId > 0 && QTest::qWaitFor([&] { return answered; }, 20000);
}

// Writes *id only on success. An answer without a Folder in it counts as a failure, just like no
// answer at all.
bool TestSelectFolderDialog::createFolder(const QString &name, int parentId, int *id)
{
    Folder folder(name, QString());
    folder.setParentId(parentId);
    AbstractApiCommandResult answer;
    if (!call([&] { return m_service->createFolder(&folder); }, &answer) || !answer.dataAs<Folder>())
        return false;
    *id = answer.dataAs<Folder>()->id();
    return true;
}

// An empty list also stands for a failed call. Tests also use this just for its wait: once this
// answer is in, an earlier unwanted request would show in the server's counts.
QList<Folder> TestSelectFolderDialog::serviceFolders()
{
    AbstractApiCommandResult answer;
    if (!call([this] { return m_service->getFolders(); }, &answer) || !answer.dataAs<QList<Folder>>())
        return {};
    return *answer.dataAs<QList<Folder>>();
}

// The dialog does not tell which id its list request got, so this picks it up from the answer that
// carries a folder list. No other folder list may be on its way at that time, since a later one
// would replace the id and the folders.
bool TestSelectFolderDialog::openLoaded(std::unique_ptr<SelectFolderDialog> *dialog, int *listId, QList<Folder> *list)
{
    int id = 0;
    QList<Folder> folders;
    // Connected before the dialog exists, so its first request can't be answered unseen. As a
    // local, it also cuts the connection before the captured variables go away.
    QObject context;
    connect(m_service, &MiraboldService::apiResultAvailable, &context, [&](int requestId, AbstractApiCommandResult *r) {
        if (const auto *answer = r->dataAs<QList<Folder>>()) {
            id = requestId;
            folders = *answer;
        }
    });
    *dialog = std::make_unique<SelectFolderDialog>();
    (*dialog)->show();
    QLabel *loading = child<QLabel>(dialog->get(), "loadingLabel");
    if (!QTest::qWaitForWindowExposed(dialog->get()))
        return false;
    // Both conditions are needed: the id shows that the answer reached this test, the hidden label
    // that the dialog has dealt with it too.
    if (!QTest::qWaitFor([&] { return id > 0 && loading->isHidden(); }, 20000))
        return false;
    if (listId)
        *listId = id;
    if (list)
        *list = folders;
    return true;
}

// Writes the tree as text so that a whole layout can be compared at once. Each item gives its
// name, followed by its children in brackets if it has some: Alpha with the child Beta gives
// "Alpha(Beta)", while Gamma alone stays "Gamma".
QString TestSelectFolderDialog::structure(QWidget *dialog)
{
    std::function<QString(const QTreeWidgetItem *)> describe = [&describe](const QTreeWidgetItem *item) {
        QString text = item->text(0);
        QStringList children;
        for (int i = 0; i < item->childCount(); ++i)
            children << describe(item->child(i));
        return children.isEmpty() ? text : text + QLatin1Char('(') + children.join(QLatin1Char(',')) + QLatin1Char(')');
    };
    auto *tree = child<QTreeWidget>(dialog, "folderTreeWidget");
    QStringList roots;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        roots << describe(tree->topLevelItem(i));
    return roots.join(QLatin1Char('|'));
}

// Searches all levels and returns the first exact match, or null if there is none. Tests rely on
// the null to see that a folder has gone.
QTreeWidgetItem *TestSelectFolderDialog::itemNamed(QWidget *dialog, const QString &name)
{
    auto *tree = child<QTreeWidget>(dialog, "folderTreeWidget");
    return tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive).value(0);
}

// Call this before the click on "Create". That click does not return until the name dialog is
// closed, so the answer has to come from a timer running inside the dialog's own event loop. The
// title and prompt pointers must stay valid until then.
void TestSelectFolderDialog::answerNameDialog(const QString &name, QString *title, QString *prompt)
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, name, title, prompt] {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *dialog = qobject_cast<TextDialog *>(window);
            // Hidden dialogs are listed as well; if no visible one is found, the next tick looks
            // again.
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before any click or key, so that it can't fire a second time while the
            // dialog is being answered. It is deleted later because its own signal is still being
            // handled.
            timer->stop();
            timer->deleteLater();
            if (title)
                *title = dialog->windowTitle();
            if (prompt)
                *prompt = child<QLabel>(dialog, "informationLabel")->text();
            if (name.isEmpty()) {
                QTest::mouseClick(child<QPushButton>(dialog, "pushButton_2"), Qt::LeftButton);
                return;
            }
            QTest::keyClicks(child<QLineEdit>(dialog, "resultEdit"), name);
            QTest::mouseClick(child<QPushButton>(dialog, "pushButton"), Qt::LeftButton);
            return;
        }
    });
    // Repeats every 10 ms, because the dialog opens only after this method has returned.
    timer->start(10);
}

void TestSelectFolderDialog::loadsTheTreeAndHandsOutTheChoice_data()
{
    QTest::addColumn<bool>("doubleClick"); // on the chosen folder, else Ok
    QTest::addColumn<QString>("chosen");

    QTest::newRow("ok right away") << false << "My storage";
    QTest::newRow("double click") << true << "Gamma";
}

// The root is selected as soon as the tree is loaded, so Ok without any choice hands out "My
// storage". The other row picks Gamma with the mouse.
void TestSelectFolderDialog::loadsTheTreeAndHandsOutTheChoice()
{
    QFETCH(bool, doubleClick);
    QFETCH(QString, chosen);
    std::unique_ptr<SelectFolderDialog> dialog;
    QVERIFY(openLoaded(&dialog));
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mirabold | Select folder"));
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Folders"));
    QCOMPARE(structure(dialog.get()), QStringLiteral("My storage(Alpha(Beta),Gamma)"));
    QTreeWidgetItem *root = tree->topLevelItem(0);
    QVERIFY(root->isSelected());
    QVERIFY(root->isExpanded());
    QVERIFY(!root->icon(0).isNull());

    if (doubleClick) {
        QTreeWidgetItem *item = itemNamed(dialog.get(), chosen);
        // The item's rectangle is in viewport coordinates, so the mouse events go to the viewport
        // and not to the tree itself. Gamma has a place there only because the root is expanded.
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    } else {
        QTest::mouseClick(child<QPushButton>(dialog.get(), "okButton"), Qt::LeftButton);
    }
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const std::shared_ptr<const Folder> folder = dialog->selectedFolder();
    QVERIFY(folder);

    // The caller keeps the folder after the dialog and the service's result are gone.
    dialog.reset();
    QCOMPARE(folder->name(), chosen);
    // The root has parent 0, and Gamma lies directly below it.
    QCOMPARE(folder->parentId(), chosen == QLatin1String("My storage") ? 0 : m_rootId);
    QVERIFY(folder->id() > 0);
}

void TestSelectFolderDialog::placesFoldersWhateverTheirOrder_data()
{
    QTest::addColumn<bool>("deepestFirst"); // else as the service lists them, parents first
    QTest::addColumn<QString>("added"); // folders of our own after the service's
    QTest::addColumn<QString>("expected");

    const QString tree = QStringLiteral("My storage(Alpha(Beta),Gamma)");
    QTest::newRow("parents first") << false << QString() << tree;
    QTest::newRow("children first") << true << QString() << tree;
    // Old comes before its parent Archive, and both come after the complete first tree. Archive
    // still ends up ahead of "My storage", so the roots are not in order of arrival.
    QTest::newRow("a later second root") << true << "Old, Archive"
                                         << "Archive(Old)|" + tree;
    // The parent id of Lost is not in the list, so the folder is left out and the rest of the tree
    // is unaffected.
    QTest::newRow("a parent that never comes") << false << "Lost" << tree;
    // One lies under Three, Two under One and Three under Two. No root leads to them, so all three
    // are left out, and building the tree must still come to an end.
    QTest::newRow("parents in a circle") << false << "One, Two, Three" << tree;
}

void TestSelectFolderDialog::placesFoldersWhateverTheirOrder()
{
    QFETCH(bool, deepestFirst);
    QFETCH(QString, added);
    QFETCH(QString, expected);
    // The service lists folders by id, parents first; the same records in
    // another order come as a result under the dialog's own request id.
    std::unique_ptr<SelectFolderDialog> dialog;
    int listId = 0;
    QList<Folder> folders;
    QVERIFY(openLoaded(&dialog, &listId, &folders));
    // Root, Alpha, Beta and Gamma. A folder left behind by another test would show up here first.
    QCOMPARE(folders.size(), 4);
    if (deepestFirst) {
        // Every child before its parent; siblings keep their order.
        auto depth = [&folders](const Folder &folder) {
            int levels = 0;
            // Counts the steps up to parent 0. For Beta it goes to Alpha (1), then to the root
            // (2), and stops, so the depth is 2; the root itself gets 0. A parent that isn't in
            // the list ends the walk as well.
            for (int parent = folder.parentId(); parent != 0; ++levels) {
                const auto up = std::find_if(folders.begin(), folders.end(),
                                             [parent](const Folder &f) { return f.id() == parent; });
                parent = up == folders.end() ? 0 : up->parentId();
            }
            return levels;
        };
        // Gives Beta (2), Alpha and Gamma (1 each), then the root (0). The sort has to be stable
        // so that Alpha stays before Gamma.
        std::stable_sort(folders.begin(), folders.end(),
                         [&depth](const Folder &a, const Folder &b) { return depth(a) > depth(b); });
        QCOMPARE(folders.first().name(), QStringLiteral("Beta"));
        QCOMPARE(folders.last().parentId(), 0);
    }
    auto folder = [](int id, const QString &name, int parentId) {
        Folder f(name, QString());
        f.setId(id);
        f.setParentId(parentId);
        return f;
    };
    // These ids must not match any the service has given out, or the extra folders would be tied
    // into the real tree.
    const std::map<QString, Folder> ours = {
        { QStringLiteral("Old"), folder(900002, QStringLiteral("Old"), 900001) },
        { QStringLiteral("Archive"), folder(900001, QStringLiteral("Archive"), 0) },
        { QStringLiteral("Lost"), folder(900003, QStringLiteral("Lost"), 900999) },
        // A damaged list: each one's parent is the next one's child.
        { QStringLiteral("One"), folder(900004, QStringLiteral("One"), 900006) },
        { QStringLiteral("Two"), folder(900005, QStringLiteral("Two"), 900004) },
        { QStringLiteral("Three"), folder(900006, QStringLiteral("Three"), 900005) },
    };
    for (const QString &name : added.split(QStringLiteral(", "), Qt::SkipEmptyParts))
        folders << ours.at(name);
    AbstractApiCommandResult answer;
    answer.setData(new QList<Folder>(folders));
    // Reuses the id of the dialog's own list request, so the dialog takes this for its answer and
    // builds the tree anew. The result is compared straight away, so the dialog has to handle it
    // within this call.
    emit m_service->apiResultAvailable(listId, &answer);

    QCOMPARE(structure(dialog.get()), expected);
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    QTreeWidgetItem *first = tree->topLevelItem(0);
    // The selection goes to the first root in the tree, which is Archive and not "My storage" in
    // the row with two roots.
    QVERIFY(first->isSelected());
    QCOMPARE(dialog->selectedFolder()->name(), first->text(0));
    // Every branch open, however late it joined the tree.
    QVERIFY(itemNamed(dialog.get(), QStringLiteral("Alpha"))->isExpanded());
}

void TestSelectFolderDialog::refusesWithoutARequest_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("selected"); // empty: nothing
    QTest::addColumn<QString>("message");

    QTest::newRow("delete the root") << "deleteFolderButton"
                                     << "My storage"
                                     << "Can't delete root folder!";
    QTest::newRow("delete nothing") << "deleteFolderButton" << QString() << "Please, select item!";
    QTest::newRow("create under nothing") << "createFolderButton" << QString() << "Please, select item!";
}

// A refused click must show one message and leave no trace: the button stays enabled, the loading
// label stays hidden, and the server gets no request.
void TestSelectFolderDialog::refusesWithoutARequest()
{
    QFETCH(QString, button);
    QFETCH(QString, selected);
    QFETCH(QString, message);
    std::unique_ptr<SelectFolderDialog> dialog;
    QVERIFY(openLoaded(&dialog));
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    // Loading has selected the root, so it must be cleared for the rows that expect nothing to be
    // selected.
    tree->clearSelection();
    if (!selected.isEmpty())
        tree->setCurrentItem(itemNamed(dialog.get(), selected));

    // Has to be in place before the click, since the message box comes up during it.
    MessageBoxAnswer boxes;
    QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    QCOMPARE(boxes.texts(), QStringList { message });
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("Mirabold | Select folder") });
    QVERIFY(child<QPushButton>(dialog.get(), "deleteFolderButton")->isEnabled());
    QVERIFY(child<QLabel>(dialog.get(), "loadingLabel")->isHidden());

    serviceFolders(); // behind anything the click might have sent
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/delete_folders")), qint64(0));
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/create_folder")), qint64(0));
}

// Goes through "Create" twice with Alpha selected: a cancelled name must send nothing, an entered
// one must add the folder below Alpha in the tree and on the service.
void TestSelectFolderDialog::createsUnderTheSelectedFolder()
{
    std::unique_ptr<SelectFolderDialog> dialog;
    QVERIFY(openLoaded(&dialog));
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    QLabel *loading = child<QLabel>(dialog.get(), "loadingLabel");
    auto *create = child<QPushButton>(dialog.get(), "createFolderButton");
    tree->setCurrentItem(itemNamed(dialog.get(), QStringLiteral("Alpha")));

    QString title, prompt;
    answerNameDialog(QString(), &title, &prompt); // cancelled
    QTest::mouseClick(create, Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Mirabold | Create folder"));
    QCOMPARE(prompt, QStringLiteral("Enter folder name:"));
    QVERIFY(loading->isHidden());
    serviceFolders();
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/create_folder")), qint64(0));

    answerNameDialog(QStringLiteral("Reports 2026"));
    QTest::mouseClick(create, Qt::LeftButton);
    // Checked before the event loop runs again, so the answer can't have hidden the label yet.
    QVERIFY(loading->isVisible());
    QTRY_COMPARE(structure(dialog.get()), QStringLiteral("My storage(Alpha(Beta,Reports 2026),Gamma)"));
    QVERIFY(loading->isHidden());
    // Exactly one, which also confirms that the cancelled attempt sent nothing.
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/create_folder")), qint64(1));

    tree->setCurrentItem(itemNamed(dialog.get(), QStringLiteral("Reports 2026")));
    const std::shared_ptr<const Folder> created = dialog->selectedFolder();
    QCOMPARE(created->parentId(), m_alphaId);
    // The tree alone could show a folder the service doesn't have, so id and parent are looked up
    // in a fresh list.
    bool onTheService = false;
    for (const Folder &folder : serviceFolders())
        onTheService |= folder.id() == created->id() && folder.parentId() == m_alphaId;
    QVERIFY(onTheService);
    // Removes the folder so that later tests find the four folders they count on.
    QVERIFY(call([&] { return m_service->deleteFolder(created.get()); }));
}

void TestSelectFolderDialog::ignoresResultsOfOtherRequests()
{
    std::unique_ptr<SelectFolderDialog> dialog;
    QVERIFY(openLoaded(&dialog));
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    QLabel *loading = child<QLabel>(dialog.get(), "loadingLabel");
    // The create is sent for Gamma, and the new folder must land there however many other answers
    // come first.
    tree->setCurrentItem(itemNamed(dialog.get(), QStringLiteral("Gamma")));

    // A create held on the service while other answers go by.
    QVERIFY(m_server.armFault(QStringLiteral("storage/create_folder"), QStringLiteral("stall"), 1,
                              { { QStringLiteral("ms"), 2000 } }));
    answerNameDialog(QStringLiteral("Slow"));
    QTest::mouseClick(child<QPushButton>(dialog.get(), "createFolderButton"), Qt::LeftButton);
    QVERIFY(loading->isVisible());

    const QString before = structure(dialog.get());
    // Must be answered within the 2000 ms for which the create is held, otherwise the checks below
    // would meet a finished request.
    QVERIFY(serviceFolders().size() >= 4); // a folder list the dialog did not ask for
    // Ids the service never issues; 0 is also the id of the delete never asked for.
    for (int id : { 0, -1 }) {
        AbstractApiCommandResult forged;
        // An empty folder list: a dialog that accepted it would lose its whole tree, which the
        // comparison with the earlier structure would reveal.
        forged.setData(new QList<Folder>());
        emit m_service->apiResultAvailable(id, &forged);
    }
    QCOMPARE(structure(dialog.get()), before);
    // The label must stay until the create itself is answered; hiding it for a foreign result
    // would look like the end of the wait.
    QVERIFY(loading->isVisible());
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/create_folder")), qint64(1));

    // Now the held answer arrives, and the dialog must still recognise it as its own after all the
    // others.
    QTRY_VERIFY_WITH_TIMEOUT(loading->isHidden(), 10000);
    QCOMPARE(structure(dialog.get()), QStringLiteral("My storage(Alpha(Beta),Gamma(Slow))"));
    tree->setCurrentItem(itemNamed(dialog.get(), QStringLiteral("Slow")));
    const std::shared_ptr<const Folder> slow = dialog->selectedFolder();
    QVERIFY(call([&] { return m_service->deleteFolder(slow.get()); }));
}

// Deletes the same folder twice: the first request gets an error, the second goes through. In both
// cases the button is disabled while waiting and enabled again afterwards.
void TestSelectFolderDialog::failedDeleteKeepsTheFolderAndTheButton()
{
    int scratchId = 0;
    // Created before the dialog opens, so that it is already in the list the dialog loads.
    QVERIFY(createFolder(QStringLiteral("Scratch"), m_alphaId, &scratchId));
    std::unique_ptr<SelectFolderDialog> dialog;
    QVERIFY(openLoaded(&dialog));
    auto *tree = child<QTreeWidget>(dialog.get(), "folderTreeWidget");
    auto *remove = child<QPushButton>(dialog.get(), "deleteFolderButton");
    tree->setCurrentItem(itemNamed(dialog.get(), QStringLiteral("Scratch")));

    // The fault is armed for one request only, so the second delete reaches the service normally.
    QVERIFY(m_server.armFault(QStringLiteral("storage/delete_folders"), QStringLiteral("error"), 1,
                              { { QStringLiteral("code"), 1000 }, { QStringLiteral("message"), "Folder is busy" } }));
    MessageBoxAnswer boxes;
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(!remove->isEnabled()); // until the answer
    // The server's text follows the fixed part directly, without a space between them.
    QTRY_COMPARE(boxes.texts(), QStringList { QStringLiteral("Operation is failed!Folder is busy") });
    QVERIFY(remove->isEnabled());
    QVERIFY(itemNamed(dialog.get(), QStringLiteral("Scratch")));

    // Once more, and the service deletes it.
    QTest::mouseClick(remove, Qt::LeftButton);
    // Checked before the answer can arrive, so a click that sent no request would fail here.
    QVERIFY(!remove->isEnabled());
    QTRY_VERIFY(!itemNamed(dialog.get(), QStringLiteral("Scratch")));
    QVERIFY(remove->isEnabled());
    QCOMPARE(structure(dialog.get()), QStringLiteral("My storage(Alpha(Beta),Gamma)"));
    for (const Folder &folder : serviceFolders())
        QVERIFY(folder.id() != scratchId);
    // The failed request is counted as well as the successful one.
    QCOMPARE(m_server.requestCount(QStringLiteral("storage/delete_folders")), qint64(2));
}

QTEST_MAIN(TestSelectFolderDialog)
#include "tst_selectfolderdialog.moc"
