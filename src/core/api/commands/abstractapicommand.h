#pragma once

#include <QDomDocument>
#include <QString>

#include <memory>

class QXmlStreamReader;

namespace mirabold::core::network {
class HttpRequest;
}

namespace mirabold::core::api::commands {

class AbstractApiCommandResult;
struct CommandArguments;

// One kind of API call: how its request is built from the arguments, and
// how a successful answer (status 1, already checked by the manager) is read
// into a result. Commands hold no state besides their id.
class AbstractApiCommand
{
public:
    explicit AbstractApiCommand(int commandId)
        : m_commandId(commandId)
    { }
    virtual ~AbstractApiCommand();
    AbstractApiCommand(const AbstractApiCommand &) = delete;
    AbstractApiCommand &operator=(const AbstractApiCommand &) = delete;

    int commandId() const { return m_commandId; }

    // Null when the arguments lack the record the command needs (logged).
    virtual std::unique_ptr<network::HttpRequest> buildRequest(const QString &apiHost,
                                                               const CommandArguments *arguments) const = 0;
    virtual std::unique_ptr<AbstractApiCommandResult> parse(const QDomDocument &answer) const = 0;

    // An answer that grows with the upload is read as a stream rather than
    // built into a document: a command that returns true here has its data
    // element handed to parseData, and parse is not called by the manager.
    virtual bool readsStream() const { return false; }
    // The reader stands on the start of the answer's data element and is
    // left on its end; null when the answer has no data element. Called
    // before the status is known: a refused answer's result is dropped.
    virtual std::unique_ptr<AbstractApiCommandResult> parseData(QXmlStreamReader *data) const;
    // A streamed answer may first be offered whole, for a reading of its own
    // that is quicker on the form the service writes; null declines it, and
    // the answer is streamed. Results must equal those of the stream.
    virtual std::unique_ptr<AbstractApiCommandResult> parsePlainAnswer(const QByteArray &answer) const;

protected:
    static std::unique_ptr<network::HttpRequest> makeRequest(const QString &apiHost, const QString &path, int method);
    // Free text for a form field, encoded here because the form body carries
    // values exactly as stored.
    static QString encoded(const QString &text);
    static void logMissingArgument(const QString &text);
    // The request of the commands that name an upload by the id in the text
    // argument; null (logged) without arguments.
    static std::unique_ptr<network::HttpRequest> uploadIdRequest(const QString &apiHost, const QString &path,
                                                                 int method, const CommandArguments *arguments);
    static QDomElement dataElement(const QDomDocument &answer);
    // A result without payload: the answer says nothing beyond success.
    static std::unique_ptr<AbstractApiCommandResult> plainResult();
    // The answer of the checks: the root's message as text, refused unless
    // data reads 1. A refusal carries no error message: the text is the reason.
    static std::unique_ptr<AbstractApiCommandResult> checkResult(const QDomDocument &answer);

private:
    int m_commandId;
};

} // namespace mirabold::core::api::commands
