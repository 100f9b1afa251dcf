/*
 * Copies the given folder record; a null pointer leaves the context without one.
 */
#include "storagecontext.h"

namespace mirabold::core {

StorageContext::StorageContext(const core::records::Folder *folder)
{
    if (folder)
        m_folder = *folder;
}

} // namespace mirabold::core
