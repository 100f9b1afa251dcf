#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;

namespace mirabold::core::records {
class FilesCollectionInfo;
}

namespace mirabold::ui::views {
class SelectedFileTableWidget;
}

namespace mirabold::ui::controllers {

// What the send form and the upload form share: it ties the file table to
// its add, remove and action buttons, shows the totals of the selection,
// and asks its form controller (checkStateWithAPI) to check with the
// service whether the plan allows them; the form controller reports the
// answer back. The action button stays disabled until a check succeeds.
// When the user presses it with a complete selection, executeAction()
// lets the form controller go on.
class FilesTableController : public QObject
{
    Q_OBJECT

public:
    enum TransferCheckingState { CheckingState = 0, ErrorState = 1, IdleState = 2 };
    Q_ENUM(TransferCheckingState)

    // The widgets stay the form's. verb: "send" or "upload", put into texts.
    FilesTableController(views::SelectedFileTableWidget *table, QPushButton *addFilesButton,
                         QPushButton *addFolderButton, QPushButton *removeButton, QPushButton *actionButton,
                         QLabel *warningLabel, QLabel *statusLabel, QLabel *totalLabel, const QString &title,
                         const QString &verb, QObject *parent = nullptr);
    ~FilesTableController() override;
    Q_DISABLE_COPY_MOVE(FilesTableController)

    QPushButton *actionButton() const { return m_actionButton; }
    bool isErrorShown() const { return m_errorShown; }

signals:
    // The totals of a new selection; the receiver reads them during the signal.
    void checkStateWithAPI(mirabold::core::records::FilesCollectionInfo *info);
    void executeAction();

public slots:
    void onSuccessfulAPIChecking();
    void onErrorAPIChecking(const QString &error);
    void resetState();

protected:
    // The file dialogs; tests answer them without a dialog.
    virtual QStringList chooseFiles();
    virtual QString chooseFolder();

private slots:
    void onFilesModelChanged();
    void setTransferCheckingState(TransferCheckingState state, const QString &message);
    void onAddFileButtonClicked();
    void onAddFolderButtonClicked();
    void onRemoveFileButtonClicked();
    void onActionButtonClicked();

private:
    void enableActionWhenFilled();

    views::SelectedFileTableWidget *m_table;
    QPushButton *m_addFilesButton;
    QPushButton *m_addFolderButton;
    QPushButton *m_removeButton;
    QPushButton *m_actionButton;
    QLabel *m_warningLabel;
    QLabel *m_statusLabel;
    QLabel *m_totalLabel;
    QString m_title;
    QString m_verb;
    bool m_errorShown = false;
    // The totals of the latest check; the service reads them when the
    // request is built, so one at a time is enough.
    std::unique_ptr<core::records::FilesCollectionInfo> m_checkedTotals;
};

} // namespace mirabold::ui::controllers
