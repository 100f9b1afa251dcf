/*
 * Turns one ChunkDescriptor into a multipart POST: the bytes go in as a file field, and the form
 * fields say which upload, file and chunk they belong to. Digest and size are copied from the
 * descriptor, not worked out here, so they must already match its data.
 */
#include "uploadchunkapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/chunkdescriptor.h"

namespace mirabold::core::api::commands {

UploadChunkApiCommand::UploadChunkApiCommand()
    : AbstractApiCommand(UploadChunkId)
{ }

std::unique_ptr<network::HttpRequest> UploadChunkApiCommand::buildRequest(const QString &apiHost,
                                                                          const CommandArguments *arguments) const
{
    const core::records::ChunkDescriptor *chunk
        = arguments ? arguments->recordAs<core::records::ChunkDescriptor>() : nullptr;
    if (!chunk) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    // Both calls must use the same field name, since setFileData attaches the bytes to the field
    // declared just before.
    request->addFileField(QStringLiteral("chunk"), QStringLiteral("mirabold_chunk"));
    request->setFileData(QStringLiteral("chunk"), chunk->data());
    request->setFormField(QStringLiteral("upload_id"), chunk->uploadId());
    request->setFormField(QStringLiteral("file_id"), QString::number(chunk->fileId()));
    request->setFormField(QStringLiteral("chunk_md5"), chunk->chunkMd5());
    request->setFormField(QStringLiteral("chunk_size"), QString::number(chunk->chunkSize()));
    request->setFormField(QStringLiteral("chunk_id"), QString::number(chunk->chunkId()));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> UploadChunkApiCommand::parse(const QDomDocument &answer) const
{
    // Nothing from the answer is kept; the result gets neither text nor data here.
    Q_UNUSED(answer)
    return plainResult();
}

} // namespace mirabold::core::api::commands
