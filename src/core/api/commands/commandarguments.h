#pragma once

#include <QString>

#include <variant>

namespace mirabold::core {
class UserAuthenticationData;
}

namespace mirabold::core::records {
class ChunkDescriptor;
class ContactModel;
class FilesCollectionInfo;
class Folder;
class SentFileModel;
class UploadedFileState;
} // namespace mirabold::core::records

namespace mirabold::core::api::commands {

// What the service facade hands a command: a single text (an upload id, the
// recipients) or one record. The record stays the caller's; commands only
// read it, and only while the request is being built, which happens before
// the facade's call returns.
struct CommandArguments
{
    using Record = std::variant<std::monostate, const UserAuthenticationData *, const core::records::ContactModel *,
                                const core::records::Folder *, const core::records::SentFileModel *,
                                const core::records::FilesCollectionInfo *, const core::records::ChunkDescriptor *,
                                const core::records::UploadedFileState *>;

    QString text;
    Record record;

    // The record if it is of that type, else null.
    template<class T> const T *recordAs() const
    {
        const T *const *stored = std::get_if<const T *>(&record);
        return stored ? *stored : nullptr;
    }
};

} // namespace mirabold::core::api::commands
