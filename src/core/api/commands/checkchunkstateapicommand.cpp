/*
 * Asks for an upload's state by its id and turns the answer into a vector of file states. The
 * streamed reading in parseData is the common path: parse only brings a document to the same
 * position and calls it. parsePlainAnswer works on the raw bytes instead and may decline them.
 */
#include "checkchunkstateapicommand.h"

#include "abstractapicommandresult.h"
#include "commandid.h"
#include "core/api/uploading/uploadingstate.h"
#include "core/network/httprequest.h"
#include "core/records/uploadedfilestate.h"

#include <QXmlStreamReader>

namespace mirabold::core::api::commands {

CheckChunkStateApiCommand::CheckChunkStateApiCommand()
    : AbstractApiCommand(CheckChunkStateId)
{ }

std::unique_ptr<network::HttpRequest> CheckChunkStateApiCommand::buildRequest(const QString &apiHost,
                                                                              const CommandArguments *arguments) const
{
    return uploadIdRequest(apiHost, path(), network::HttpRequest::Get, arguments);
}

std::unique_ptr<AbstractApiCommandResult> CheckChunkStateApiCommand::parse(const QDomDocument &answer) const
{
    // The document is written back to bytes, with no whitespace added, so that one reading of the
    // file states serves both forms.
    QXmlStreamReader reader(answer.toByteArray(-1));
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            if (reader.qualifiedName() == QLatin1String("data"))
                return parseData(&reader);
            // Skips the whole subtree, so only a direct child of the root can match as data.
            reader.skipCurrentElement();
        }
    }
    return parseData(nullptr);
}

std::unique_ptr<AbstractApiCommandResult> CheckChunkStateApiCommand::parseData(QXmlStreamReader *data) const
{
    auto result = plainResult();
    // Without a data element the payload is an empty vector, not a missing one.
    result->setData(new QVector<core::records::UploadedFileState>(
        data ? uploading::UploadingState::readFileStates(*data) : QVector<core::records::UploadedFileState>()));
    return result;
}

std::unique_ptr<AbstractApiCommandResult> CheckChunkStateApiCommand::parsePlainAnswer(const QByteArray &answer) const
{
    // Held here until the reading succeeds, so a declined answer frees whatever was already filled
    // in.
    auto files = std::make_unique<QVector<core::records::UploadedFileState>>();
    if (!uploading::UploadingState::readPlainFileStates(answer, files.get()))
        return nullptr;
    auto result = plainResult();
    result->setData(files.release());
    return result;
}

} // namespace mirabold::core::api::commands
