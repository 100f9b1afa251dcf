#pragma once

#include "ui/models/abstracttransferitem.h"

namespace mirabold::core {
class StorageContext;
}

namespace mirabold::core::records {
class Folder;
}

namespace mirabold::ui::models {

// A transfer whose files are placed into a folder of the online storage.
// The service answers code 14 when the upload was placed already (an earlier
// answer got lost); that counts as done.
class StorageTransferItem final : public AbstractTransferItem
{
    Q_OBJECT

public:
    explicit StorageTransferItem(core::StorageContext *context = nullptr);

    qint16 transferType() const override { return StorageTransfer; }
    void submitFiles(const QString &uploadId) override;

    const core::StorageContext *storageContext() const;

public slots:
    void handleApiResult(int id, mirabold::core::api::commands::AbstractApiCommandResult *result);

protected:
    void writeContextRecord(QDataStream &out) const override;
    void readContextRecord(QDataStream &in) override;

private:
    // The account's root folder as the local data cache holds it now; while
    // it holds none, no folder counts as the root.
    static bool isRootFolder(const core::records::Folder *folder);
};

} // namespace mirabold::ui::models
