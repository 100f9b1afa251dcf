#pragma once

#include <QDialog>
#include <QIcon>

#include <memory>
#include <vector>

class QMovie;
class QTreeWidgetItem;

namespace Ui {
class SelectFolderDialog;
}

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::records {
class Folder;
}

namespace mirabold::ui::views {

// The modal picker of the storage folder an upload goes into: it loads the
// account's folder tree from the service, creates a folder under the
// selected one and deletes the selected one.
//
// Folders are placed by id, so the service may list a child before its
// parent: the child waits outside the tree until its parent arrives and
// takes it in. The dialog keeps its own copies of the records, shared with
// whoever takes one from selectedFolder(), so that the caller's folder stays
// valid after the dialog (and the service's result) are gone.
class SelectFolderDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit SelectFolderDialog(QWidget *parent = nullptr);
    ~SelectFolderDialog() override;

    // The folder of the first selected item; null without a selection.
    std::shared_ptr<const core::records::Folder> selectedFolder() const;

private slots:
    void processApiResult(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void on_createFolderButton_clicked();
    void on_deleteFolderButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_folderTreeWidget_itemDoubleClicked(QTreeWidgetItem *item, int column);

private:
    Q_DISABLE_COPY_MOVE(SelectFolderDialog)

    struct Entry
    {
        QTreeWidgetItem *item;
        std::shared_ptr<const core::records::Folder> folder;
    };

    void placeFolder(const core::records::Folder &record);
    void removeItem(QTreeWidgetItem *item);
    void clearFolders();
    std::shared_ptr<const core::records::Folder> folderOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *selectedItem() const;
    // Shows the busy animation while a request is out; -1 means none went out.
    void setBusy(int requestId);
    void inform(const QString &text);

    std::unique_ptr<Ui::SelectFolderDialog> m_ui;
    core::MiraboldService *m_service;
    QMovie *m_busyAnimation;
    QIcon m_folderIcon;
    std::vector<Entry> m_folders; // in the order placed
    std::shared_ptr<const core::records::Folder> m_pendingDeletion;
    int m_foldersRequestId = 0;
    int m_createRequestId = 0;
    int m_deleteRequestId = 0;
};

} // namespace mirabold::ui::views
