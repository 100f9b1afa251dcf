#pragma once

namespace mirabold::core::api::uploading {

// Transfers and uploaders draw their numbers from one counter, so that the
// log names of a transfer and of its uploader never look alike. The first
// number is 1. GUI thread only, like its users.
int nextObjectNumber();

} // namespace mirabold::core::api::uploading
