/*
 * Places a transfer's files in a folder of the online storage and stores that folder with the
 * transfer. submitFiles makes the service call, handleApiResult takes the answer, and the two
 * record methods write and read the folder's four fields in the same order. The root folder is
 * recognised through the local data storage, for a new and for a restored transfer alike, to
 * choose the destination text.
 */
#include "storagetransferitem.h"

#include "core/api/commands/abstractapicommandresult.h"
#include "core/miraboldservice.h"
#include "core/records/folder.h"
#include "core/records/sentfilemodel.h"
#include "core/records/streamreading.h"
#include "core/storagecontext.h"
#include "ui/helpers/localdatastorage.h"

#include <QDataStream>

namespace mirabold::ui::models {

using core::records::Folder;
using core::records::readText;
using core::records::SentFileModel;
using core::records::TransferFile;

StorageTransferItem::StorageTransferItem(core::StorageContext *context)
    : AbstractTransferItem(context)
{
    connect(core::MiraboldService::instance(), &core::MiraboldService::apiResultAvailable, this,
            &StorageTransferItem::handleApiResult);
    if (context) {
        const Folder *folder = context->folder();
        setDestination(QStringLiteral("Upload to Storage")
                       + (isRootFolder(folder)
                              ? QStringLiteral("(root folder)")
                              : QStringLiteral("(folder: \"%1\")").arg(folder ? folder->name() : QString())));
    }
}

const core::StorageContext *StorageTransferItem::storageContext() const
{
    return static_cast<const core::StorageContext *>(context());
}

bool StorageTransferItem::isRootFolder(const Folder *folder)
{
    if (!folder)
        return false;
    // Compared by id, as a folder rebuilt from a record is a different object from the stored
    // root. With no root at hand the answer is false, and the folder is shown by its name.
    const std::shared_ptr<const Folder> root = helpers::LocalDataStorage::instance()->rootFolder();
    return root && root->id() == folder->id();
}

void StorageTransferItem::submitFiles(const QString &uploadId)
{
    SentFileModel model(context());
    model.setUploadId(uploadId);
    for (TransferFile *file : files())
        model.addFile(file);
    submitted(core::MiraboldService::instance()->uploadFiles(&model));
}

void StorageTransferItem::handleApiResult(int id, core::api::commands::AbstractApiCommandResult *result)
{
    // Unlike the mail transfer, this one also passes a service error code, UploadAlreadyPlaced, to
    // handleSubmitResult.
    handleSubmitResult(id, result,
                       { QStringLiteral("%1::Upload files to online storge error :%2"),
                         QStringLiteral("%1::Try to uploadfiles to online storage again") },
                       int(core::api::ServiceError::UploadAlreadyPlaced));
}

void StorageTransferItem::writeContextRecord(QDataStream &out) const
{
    // A default folder fills in for a missing context or folder, so the record keeps its four
    // fields.
    const Folder none;
    const Folder *folder = context() && storageContext()->folder() ? storageContext()->folder() : &none;
    out << qint32(folder->id()) << qint32(folder->parentId()) << folder->name() << folder->description();
}

void StorageTransferItem::readContextRecord(QDataStream &in)
{
    qint32 id = 0;
    qint32 parentId = 0;
    QString name;
    QString description;
    in >> id >> parentId;
    readText(in, name);
    readText(in, description);
    // When a field could not be read, the context and destination stay as they were.
    if (in.status() != QDataStream::Ok)
        return;

    Folder folder(name, description);
    folder.setId(id);
    folder.setParentId(parentId);
    setContext(new core::StorageContext(&folder));
    setDestination(isRootFolder(&folder) ? QStringLiteral("Root folder") : QStringLiteral("Folder: \"%1\"").arg(name));
}

} // namespace mirabold::ui::models
