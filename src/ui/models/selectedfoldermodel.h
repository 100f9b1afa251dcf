#pragma once

#include "ui/models/abstractselectedentrymodel.h"

#include <QPointer>

#include <memory>

class QProgressBar;

namespace mirabold::zip {
class ZipCompressionHelper;
}

namespace mirabold::ui::models {

// A folder the user picked. It is packed into a zip archive in the
// background as soon as its row is first filled, and becomes ready when the
// archive is complete; the archive is what gets uploaded. Its row shows the
// progress, then the archive's size, or in red why no archive could be made.
//
// The compression belongs to the entry, not to its row: refilling the row
// (the table sorts by removing and adding its rows) shows the state reached
// so far and never starts packing again. Destroying the entry stops the
// compression and deletes the archive, unless a transfer has taken it over
// (releaseUploadFile).
class SelectedFolderModel final : public AbstractSelectedEntryModel
{
    Q_OBJECT

public:
    explicit SelectedFolderModel(const QString &path);
    ~SelectedFolderModel() override;
    Q_DISABLE_COPY_MOVE(SelectedFolderModel)

    bool isFolder() const override { return true; }
    QString failure() const override { return m_failure; }
    void releaseUploadFile() override;
    void fillRow(QTableWidget *table) override;

    int progress() const { return m_progress; }

public slots:
    void handleCompressionProgress(int progress);
    void handleCompressionStarted();
    void handleCompressionFinished();
    void handleCompressionFailed(const QString &reason);

private:
    enum class Stage { Waiting, Compressing, Finished, Failed };

    void showStage();
    void setSizeText(const QString &text);

    std::unique_ptr<zip::ZipCompressionHelper> m_helper;
    Stage m_stage = Stage::Waiting;
    int m_progress = 0;
    QString m_failure;
    bool m_released = false;
    QPointer<QProgressBar> m_progressBar;
};

} // namespace mirabold::ui::models
