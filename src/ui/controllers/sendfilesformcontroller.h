#pragma once

#include <QObject>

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
}

namespace mirabold::ui::helpers {
class LocalDataStorage;
}

namespace mirabold::ui::models {
class AbstractTransferItem;
}

namespace mirabold::ui::controllers {

class FilesTableController;

// The send form of the main window: recipients, subject, message, the
// plan's download protection and the file table. It has the service check
// the plan against the selection and then the recipients, builds a mail
// transfer from the form, hands it to the transfer list and clears the form
// (the protection options stay). Only the answers to its latest checks count.
class SendFilesFormController final : public QObject
{
    Q_OBJECT

public:
    // The form's widgets stay the window's.
    explicit SendFilesFormController(Ui::MainWindow *form, QObject *parent = nullptr);
    ~SendFilesFormController() override;
    Q_DISABLE_COPY_MOVE(SendFilesFormController)

    FilesTableController *filesTableController() const { return m_filesTable; }

signals:
    void filesSendSuccessful();
    // A transfer made here failed, or changed its state.
    void SendFilesError(mirabold::core::api::commands::AbstractApiCommandResult *result);
    void ModelStateChanged(mirabold::ui::models::AbstractTransferItem *item);

public slots:
    void clearForm();
    void resetState();

private slots:
    void onActionExecuteRequested();
    void checkStateWithAPI(mirabold::core::records::FilesCollectionInfo *info);
    void onApiResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void sendFiles();

private:
    core::MiraboldService *m_service;
    helpers::LocalDataStorage *m_localData;
    Ui::MainWindow *m_form;
    FilesTableController *m_filesTable;
    int m_isAbleRequest = 0;
    int m_emailCheckRequest = 0;
};

} // namespace mirabold::ui::controllers
