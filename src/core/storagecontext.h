#pragma once

#include "core/icontext.h"
#include "core/records/folder.h"

#include <optional>

namespace mirabold::core {

// An upload into a storage folder. The context keeps its own copy of the
// folder record, so that it stays valid however long the transfer runs,
// whoever handed the folder in.
class StorageContext final : public IContext
{
public:
    explicit StorageContext(const core::records::Folder *folder = nullptr);

    // The target folder, or null when none was given (a context being read).
    const core::records::Folder *folder() const { return m_folder ? &*m_folder : nullptr; }
    void setFolder(const core::records::Folder &folder) { m_folder = folder; }

private:
    std::optional<core::records::Folder> m_folder;
};

} // namespace mirabold::core
