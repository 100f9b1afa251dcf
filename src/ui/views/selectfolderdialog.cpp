#include "selectfolderdialog.h"

#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/folder.h"
#include "textdialog.h"
#include "ui_selectfolderdialog.h"

#include <QMessageBox>
#include <QMovie>
#include <QTreeWidgetItem>

#include <algorithm>

namespace mirabold::ui::views {

using core::api::commands::AbstractApiCommandResult;
using core::records::Folder;

namespace {

bool isWithin(const QTreeWidgetItem *item, const QTreeWidgetItem *branch)
{
    for (; item; item = item->parent()) {
        if (item == branch)
            return true;
    }
    return false;
}

// Takes a folder that waits outside the tree in under its parent. Ids that
// run in a circle (a damaged list) must not make an item its own ancestor.
void adopt(QTreeWidgetItem *parent, QTreeWidgetItem *child)
{
    if (child->parent() || child->treeWidget() || isWithin(parent, child))
        return;
    parent->addChild(child);
}

} // namespace

SelectFolderDialog::SelectFolderDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::SelectFolderDialog>())
    , m_service(core::MiraboldService::instance())
    , m_folderIcon(QStringLiteral(":/common/images/folder.png"))
{
    m_ui->setupUi(this);
    connect(m_service, &core::MiraboldService::apiResultAvailable, this, &SelectFolderDialog::processApiResult);

    m_busyAnimation = new QMovie(QStringLiteral(":/common/images/loading2.gif"), QByteArray(), this);
    m_ui->loadingLabel->setMovie(m_busyAnimation);
    m_foldersRequestId = m_service->getFolders();
    setBusy(m_foldersRequestId);
}

SelectFolderDialog::~SelectFolderDialog()
{
    clearFolders();
}

std::shared_ptr<const Folder> SelectFolderDialog::selectedFolder() const
{
    return folderOf(selectedItem());
}

QTreeWidgetItem *SelectFolderDialog::selectedItem() const
{
    return m_ui->folderTreeWidget->selectedItems().value(0);
}

std::shared_ptr<const Folder> SelectFolderDialog::folderOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    const auto it = std::find_if(m_folders.begin(), m_folders.end(), [item](const Entry &e) { return e.item == item; });
    return it == m_folders.end() ? nullptr : it->folder;
}

void SelectFolderDialog::setBusy(int requestId)
{
    // The service answers every request it issued; one it refused (no login)
    // gets no answer, so there is nothing to wait for.
    const bool busy = requestId != -1;
    m_ui->loadingLabel->setVisible(busy);
    if (busy)
        m_busyAnimation->start();
    else
        m_busyAnimation->stop();
}

void SelectFolderDialog::inform(const QString &text)
{
    QMessageBox::information(this, windowTitle(), text, QMessageBox::Ok);
}

void SelectFolderDialog::placeFolder(const Folder &record)
{
    auto folder = std::make_shared<const Folder>(record);
    auto *item = new QTreeWidgetItem(QStringList(folder->name()));
    item->setIcon(0, m_folderIcon);
    for (const Entry &entry : m_folders) {
        if (entry.folder->parentId() == folder->id()) {
            adopt(item, entry.item);
        } else if (entry.folder->id() == folder->parentId()) {
            adopt(entry.item, item);
            entry.item->setExpanded(true);
        }
    }
    if (folder->parentId() == 0)
        m_ui->folderTreeWidget->insertTopLevelItem(0, item); // a later root-level folder above an earlier one
    m_folders.push_back({ item, std::move(folder) });
}

void SelectFolderDialog::removeItem(QTreeWidgetItem *item)
{
    std::vector<QTreeWidgetItem *> branch { item };
    for (size_t i = 0; i < branch.size(); ++i) {
        for (int c = 0; c < branch[i]->childCount(); ++c)
            branch.push_back(branch[i]->child(c));
    }
    m_folders.erase(std::remove_if(m_folders.begin(), m_folders.end(),
                                   [&branch](const Entry &e) {
                                       return std::find(branch.begin(), branch.end(), e.item) != branch.end();
                                   }),
                    m_folders.end());
    delete item; // takes it out of its parent and frees its children
}

void SelectFolderDialog::clearFolders()
{
    // The tree frees its own items; folders still waiting for their parent
    // are ours. Collect them first: freeing one frees its children too.
    std::vector<QTreeWidgetItem *> waiting;
    for (const Entry &entry : m_folders) {
        if (!entry.item->parent() && !entry.item->treeWidget())
            waiting.push_back(entry.item);
    }
    m_folders.clear();
    m_ui->folderTreeWidget->clear();
    qDeleteAll(waiting);
}

void SelectFolderDialog::processApiResult(int command_id, AbstractApiCommandResult *result)
{
    // The service broadcasts every result; ours have the ids we kept. Issued
    // ids are positive, so a kind never asked for (0) matches nothing.
    if (!result || command_id <= 0
        || (command_id != m_foldersRequestId && command_id != m_createRequestId && command_id != m_deleteRequestId))
        return;
    m_ui->loadingLabel->hide();
    m_busyAnimation->stop();

    if (result->hasError() || result->isEmptyAnswer()) {
        if (command_id == m_deleteRequestId) {
            m_pendingDeletion.reset();
            m_ui->deleteFolderButton->setEnabled(true);
        }
        // After the broadcast has returned: a modal box inside it would hold
        // every listener after this one until the user closes it.
        const QString text = QStringLiteral("Operation is failed!") + result->errorText();
        QMetaObject::invokeMethod(
            this, [this, text] { QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok); },
            Qt::QueuedConnection);
        return;
    }

    if (command_id == m_foldersRequestId) {
        clearFolders();
        if (const auto *folders = result->dataAs<QList<Folder>>()) {
            for (const Folder &folder : *folders)
                placeFolder(folder);
        }
        // Every branch open, whatever order the list came in: a branch that
        // joined the tree late would otherwise stay closed.
        m_ui->folderTreeWidget->expandAll();
        if (QTreeWidgetItem *first = m_ui->folderTreeWidget->topLevelItem(0))
            m_ui->folderTreeWidget->setCurrentItem(first);
    } else if (command_id == m_createRequestId) {
        if (const Folder *created = result->dataAs<Folder>())
            placeFolder(*created);
    } else if (command_id == m_deleteRequestId) {
        if (m_pendingDeletion) {
            const auto it = std::find_if(m_folders.begin(), m_folders.end(),
                                         [this](const Entry &e) { return e.folder == m_pendingDeletion; });
            if (it != m_folders.end())
                removeItem(it->item);
            m_pendingDeletion.reset();
        }
        m_ui->deleteFolderButton->setEnabled(true);
    }
}

void SelectFolderDialog::on_createFolderButton_clicked()
{
    if (!selectedItem()) {
        inform(QStringLiteral("Please, select item!"));
        return;
    }
    TextDialog dialog(this, QStringLiteral("Enter folder name:"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Looked up after the modal run: an answer may have changed the tree.
    const std::shared_ptr<const Folder> parent = selectedFolder();
    if (!parent)
        return;
    // The name goes as entered; the service decides what it accepts.
    Folder folder(dialog.resultText(), QString());
    folder.setParentId(parent->id());
    m_createRequestId = m_service->createFolder(&folder);
    setBusy(m_createRequestId);
}

void SelectFolderDialog::on_deleteFolderButton_clicked()
{
    const std::shared_ptr<const Folder> folder = folderOf(selectedItem());
    if (!folder) {
        inform(QStringLiteral("Please, select item!"));
        return;
    }
    if (folder->parentId() == 0) {
        inform(QStringLiteral("Can't delete root folder!"));
        return;
    }
    m_deleteRequestId = m_service->deleteFolder(folder.get());
    if (m_deleteRequestId == -1)
        return;
    m_ui->deleteFolderButton->setEnabled(false);
    m_pendingDeletion = folder;
    setBusy(m_deleteRequestId);
}

void SelectFolderDialog::on_okButton_clicked()
{
    accept();
}

void SelectFolderDialog::on_cancelButton_clicked()
{
    reject();
}

void SelectFolderDialog::on_folderTreeWidget_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    if (item)
        accept();
}

} // namespace mirabold::ui::views
