#pragma once

namespace mirabold::core::api {

// Codes of the service's error answers (errors/Mirabold_Api_Error/code)
// that the client tells apart. Results keep codes as plain ints, since a
// network failure carries Qt's QNetworkReply::NetworkError code in the same
// list; compare through AbstractApiCommandResult::hasErrorCode.
enum class ServiceError : int {
    // The framework's own: an answer without a status element.
    NoStatus = 1,
    // The upload was placed into the folder already (an earlier answer got lost).
    UploadAlreadyPlaced = 14,
    WrongCredentials = 1001,
    NotLoggedIn = 1002,
    // The file is complete on the service; no more chunks are taken for it.
    FileAlreadyUploaded = 1518,
    // Busy, or a chunk that does not fit what is stored: read the state again.
    ServiceBusy = 1521,
};

} // namespace mirabold::core::api
