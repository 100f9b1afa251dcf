#include "storagecontext.h"

namespace mirabold::core {

StorageContext::StorageContext(const ui::models::Folder *folder)
{
    if (folder)
        m_folder = *folder;
}

} // namespace mirabold::core
