// The chunked upload: announcing files, receiving chunks (streamed to disk,
// checked against their digest, appended only when intact), reporting the
// state the client steers by, dropping a file's bytes, finalize and dispose.
// Stored bytes live in <data>/uploads/<upload id>/<file id>.bin.
#pragma once

#include "storage.h"

#include <optional>
#include <string>

class GuardedServer;
class Call;
class ServerContext;

void registerUploadHandlers(GuardedServer &server, ServerContext &context);

// The caller's upload named by upload_id, every file complete and intact,
// or the error already answered.
std::optional<Upload> readyUpload(Call &call);

// Gives stored bytes a second name (a delivery's or a placed file's), so
// that later changes of the upload leave them alone.
bool linkStoredFile(const std::string &from, const std::string &to);

// Flips a byte of a stored file (written anew, so linked copies keep their
// bytes) and recomputes the digest of a complete file.
bool corruptStoredFile(ServerContext &context, const std::string &uploadId, int64_t fileId, std::string *error);
