#pragma once

namespace mirabold::core::api::commands {

// The kinds of API call; the numbers are those the rest of the client uses.
enum CommandId : int {
    LoginId = 1,
    GetUserId = 2,
    GetPlanId = 3,
    GetAccountId = 4,
    GetContactsId = 10,
    CreateContactId = 11,
    GetRootFolderId = 20,
    GetFoldersId = 21,
    CreateFolderId = 22,
    DeleteFolderId = 23,
    SendFilesId = 30,
    UploadFilesId = 31,
    IsAbleToSendId = 32,
    IsAbleToUploadId = 33,
    CheckEmailId = 34,
    InitUploadId = 40,
    UploadChunkId = 41,
    CheckChunkStateId = 42,
    FinalizeChunksId = 43,
    DisposeChunksId = 44,
    DeleteUploadedFileId = 45,
    GetVersionId = 50,
    GetVersionsDiffId = 51,
    TouchId = 60,
};

} // namespace mirabold::core::api::commands
