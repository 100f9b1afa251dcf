#pragma once

#include "core/api/commands/abstractapicommand.h"

namespace mirabold::core::api::commands {

// Reads the service's state of an upload. The answer lists every file of the
// upload and is read after every file, so it is streamed: the payload is the
// QVector<records::UploadedFileState> of the files, in the service's order.
class CheckChunkStateApiCommand final : public AbstractApiCommand
{
public:
    CheckChunkStateApiCommand();

    std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                       const CommandArguments *arguments) const override;
    // For an answer already held as a document; the manager streams instead.
    std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const override;
    bool readsStream() const override { return true; }
    std::unique_ptr<AbstractApiCommandResult> parseData(QXmlStreamReader *data) const override;
    std::unique_ptr<AbstractApiCommandResult> parsePlainAnswer(const QByteArray &answer) const override;

    static QString path() { return QStringLiteral("/client/call_api/uploader/get_state.xml"); }
};

} // namespace mirabold::core::api::commands
