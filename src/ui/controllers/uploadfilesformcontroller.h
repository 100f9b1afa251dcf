#pragma once

#include <QObject>

#include <memory>

namespace Ui {
class MainWindow;
}

namespace mirabold::core {
class MiraboldService;
}

namespace mirabold::core::api::commands {
class AbstractApiCommandResult;
}

namespace mirabold::core::records {
class FilesCollectionInfo;
class Folder;
} // namespace mirabold::core::records

namespace mirabold::ui::helpers {
class LocalDataStorage;
}

namespace mirabold::ui::models {
class AbstractTransferItem;
}

namespace mirabold::ui::controllers {

class FilesTableController;

// The upload form of the main window: the target storage folder (the
// account's root folder until the user picks another) and the file table.
// It has the service check the plan against the selection, then builds a
// storage transfer for the folder, hands it to the transfer list and clears
// the table; the folder stays chosen for the next upload.
class UploadFilesFormController final : public QObject
{
    Q_OBJECT

public:
    explicit UploadFilesFormController(Ui::MainWindow *form, QObject *parent = nullptr);
    ~UploadFilesFormController() override;
    Q_DISABLE_COPY_MOVE(UploadFilesFormController)

    // The target folder; null shows "Service is not aavailable" and keeps the old one.
    void setStorageFolder(const std::shared_ptr<const core::records::Folder> &folder);
    std::shared_ptr<const core::records::Folder> storageFolder() const { return m_folder; }
    FilesTableController *filesTableController() const { return m_filesTable; }

signals:
    void filesUploadSuccessful();
    void UploadFilesError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    void ModelStateChanged(mirabold::ui::models::AbstractTransferItem *item);

public slots:
    void clearForm();

private slots:
    void onActionExecuteRequested();
    void checkStateWithAPI(mirabold::core::records::FilesCollectionInfo *info);
    void onApiResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void changeStorageFolder();
    void uploadFiles();

protected:
    // The folder picker, run modally; tests answer it without a dialog.
    // Returns false when it was cancelled.
    virtual bool pickFolder(std::shared_ptr<const core::records::Folder> *folder);

private:
    void showFolder();

    core::MiraboldService *m_service;
    helpers::LocalDataStorage *m_localData;
    Ui::MainWindow *m_form;
    FilesTableController *m_filesTable;
    int m_isAbleRequest = 0;
    std::shared_ptr<const core::records::Folder> m_folder;
};

} // namespace mirabold::ui::controllers
