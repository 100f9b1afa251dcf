/*
 * Carries calls from a command id to a result. execute() builds the request and appends an entry
 * to m_pending, and startWaitingCalls() hands entries to free transports. The transports' signals
 * come back with the request id; the handlers take the entry out of the list, make a result from
 * the body or the error, emit it and start waiting calls again. m_pending thus holds waiting and
 * running calls alike, told apart by whether their transport is set. Answers are read either as a
 * whole document or as a stream, and both ways share the same checks for unreadable and refused
 * answers.
 */
#include "apicommandmanager.h"

#include "answerreading.h"
#include "app/configuration.h"
#include "app/logger.h"
#include "commandinfo.h"
#include "commands/abstractapicommand.h"
#include "commands/abstractapicommandresult.h"
#include "commands/commandid.h"
#include "core/network/httprequest.h"
#include "core/network/httprequestmanager.h"

#include <QDomDocument>
#include <QXmlStreamReader>

#include <climits>
#include <utility>

namespace mirabold::core::api {

using commands::AbstractApiCommand;
using commands::AbstractApiCommandResult;

namespace {
// Shared by all managers, so that ids stay unique in the whole process.
int s_lastRequestId = 0;
} // namespace

ApiCommandManager::ApiCommandManager(QObject *parent)
    : QObject(parent)
{
    for (int i = 0; i < transportCount; ++i) {
        auto *transport = new network::HttpRequestManager(this);
        connect(transport, &network::HttpRequestManager::requestStarted, this, &ApiCommandManager::apiRequestStarted);
        connect(transport, &network::HttpRequestManager::requestFinished, this,
                &ApiCommandManager::handleHttpRequestFinished);
        connect(transport, &network::HttpRequestManager::requestProgress, this,
                &ApiCommandManager::handleHttpRequestProgress);
        connect(transport, &network::HttpRequestManager::requestError, this,
                &ApiCommandManager::handleHttpRequestError);
        m_transports.append(transport);
    }
}

// The transports are children of this object, but ~QObject would delete them only after the
// members, and with them m_pending, are gone. Deleting them in the body keeps the pending entries
// alive until the transports have finished with the requests.
ApiCommandManager::~ApiCommandManager()
{
    // The transports let their replies go before the requests do.
    qDeleteAll(m_transports);
    m_transports.clear();
}

// Pending entries point to the command without owning it, so a command may be replaced only while
// none of its calls is pending.
void ApiCommandManager::registerCommand(std::unique_ptr<AbstractApiCommand> command)
{
    const int id = command->commandId();
    m_commands[id] = std::move(command);
}

// The counter wraps from INT_MAX to 1, so an id is never 0 nor the -1 that execute() returns for
// an unknown command. If call 1 is still pending after the wrap, the next id is 2.
int ApiCommandManager::nextRequestId() const
{
    auto pending = [this](int id) {
        for (const auto &info : m_pending) {
            if (info->requestId == id)
                return true;
        }
        return false;
    };
    do {
        s_lastRequestId = s_lastRequestId == INT_MAX ? 1 : s_lastRequestId + 1;
    } while (pending(s_lastRequestId));
    return s_lastRequestId;
}

int ApiCommandManager::execute(int commandId, const commands::CommandArguments *arguments)
{
    const auto found = m_commands.find(commandId);
    if (found == m_commands.end()) {
        Logger::instance()->error(QStringLiteral("Selected command not found for ID=") + QString::number(commandId));
        return -1;
    }
    auto info = std::make_shared<CommandInfo>();
    info->command = found->second.get();
    info->requestId = nextRequestId();
    // The host is read here, so a later setApiHost() affects only calls issued after it, not those
    // already waiting.
    info->request = info->command->buildRequest(m_apiHost, arguments);
    m_pending.append(info);

    // The entry stays in m_pending until the queued call runs, so abort() can still cancel it.
    // With this object as context, Qt drops the queued call if the manager is destroyed first.
    if (!info->request) {
        // The caller holds an id and waits for its result: it gets a failure
        // once it has stored the id, rather than nothing at all.
        Logger::instance()->error(QStringLiteral("Http request is NULL"));
        const int requestId = info->requestId;
        QMetaObject::invokeMethod(
            this, [this, requestId] { failUnbuilt(requestId); }, Qt::QueuedConnection);
        return requestId;
    }
    info->request->setRequestId(info->requestId);
    startWaitingCalls();
    return info->requestId;
}

// Goes through the calls in issue order and stops at the first one that finds no free transport.
// With 20 calls running, the 21st stays in the list until a finished, failed or aborted call leads
// here again.
void ApiCommandManager::startWaitingCalls()
{
    for (const auto &info : qAsConst(m_pending)) {
        // Entries with a transport are already running; those without a request wait for
        // failUnbuilt() and must not reach a transport.
        if (info->transport || !info->request)
            continue;
        network::HttpRequestManager *free = nullptr;
        for (network::HttpRequestManager *transport : qAsConst(m_transports)) {
            if (!transport->isBusy()) {
                free = transport;
                break;
            }
        }
        if (!free)
            return;
        // Marked as taken before execute() runs, so that another pass cannot give the same call to
        // a second transport.
        info->transport = free;
        free->execute(info->request.get());
        Logger::instance()->error(
            QStringLiteral("Started request with id %1 to %2").arg(info->requestId).arg(info->request->url()));
    }
}

// Removing the entry settles the call: a later lookup of the same id finds null. The returned
// pointer keeps the entry, and the request it shares, alive while the caller still works with
// them.
std::shared_ptr<CommandInfo> ApiCommandManager::takePending(int requestId)
{
    for (int i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i)->requestId == requestId)
            return m_pending.takeAt(i);
    }
    return nullptr;
}

void ApiCommandManager::failUnbuilt(int requestId)
{
    if (!takePending(requestId))
        return; // aborted meanwhile
    auto result = std::make_unique<AbstractApiCommandResult>();
    result->addErrorMessage(QStringLiteral("Http request is NULL"));
    emitResult(requestId, std::move(result));
}

void ApiCommandManager::abort(int requestId)
{
    // The entry leaves the list first, so an answer that still arrived for this id would find no
    // call and give no result.
    const std::shared_ptr<CommandInfo> info = takePending(requestId);
    if (!info) {
        Logger::instance()->error(
            QStringLiteral("Try to abort command: CommandInfo for curent request_id=%1 are not found!!!!!")
                .arg(requestId));
        return;
    }
    if (!info->request) {
        Logger::instance()->error(
            QStringLiteral("Try to abort command: request for CommandID=%1 is NULL!!!!!").arg(requestId));
        return;
    }
    // A call still waiting has no transport to free, so taking it off the list is enough.
    if (info->transport) {
        // The transport drops the request without reporting anything.
        info->request->abort();
        startWaitingCalls();
    }
}

namespace {

using ServiceErrorText = std::pair<QString, QString>; // message, code

// Keeps an empty body apart from a malformed one: only the empty one is marked as an empty answer,
// and only the malformed one has its body logged.
std::unique_ptr<AbstractApiCommandResult> unreadableAnswer(const AbstractApiCommand &command, const QByteArray &body)
{
    auto result = std::make_unique<AbstractApiCommandResult>();
    if (!body.isEmpty()) {
        result->addErrorMessage(QStringLiteral("Invalid xml response"));
        logAnswer(QStringLiteral("Invalid api response: %1 \n").arg(command.commandId()), body);
    } else {
        result->markAsEmptyAnswer();
        result->addErrorMessage(QStringLiteral("Invalid api response"));
        Logger::instance()->error(QStringLiteral("Empty api response: %1 \n").arg(command.commandId()));
    }
    return result;
}

// The failure an answer's status and errors make, or null when the status reads 1.
std::unique_ptr<AbstractApiCommandResult> refusal(const QString &status, const QList<ServiceErrorText> &errors)
{
    // A missing status element and an empty one both arrive as empty text. This case comes first,
    // so errors listed in such an answer are not passed on.
    if (status.isEmpty()) {
        auto result = std::make_unique<AbstractApiCommandResult>();
        result->markAsError();
        result->addErrorMessage(QStringLiteral("Error in received xml - status of operation not found!"));
        result->addErrorCode(ServiceError::NoStatus);
        return result;
    }
    bool numeric = false;
    // Spaces around the number do not matter, so " 1 " passes, while 0, 2 or a word is a refusal.
    if (status.trimmed().toInt(&numeric, 10) == 1 && numeric)
        return nullptr;
    auto result = std::make_unique<AbstractApiCommandResult>();
    result->markAsError();
    // A refusal without listed errors is still marked as an error, just without message or code. A
    // code that is not a number is added as 0.
    for (const ServiceErrorText &error : errors) {
        result->addErrorMessage(error.first);
        result->addErrorCode(error.second.trimmed().toInt());
        Logger::instance()->error(
            QStringLiteral("Response with error: %1. Code: %2 \n").arg(error.first, error.second));
    }
    return result;
}

const QString statusTag = QStringLiteral("status");
const QString errorsTag = QStringLiteral("errors");
const QString errorTag = QStringLiteral("Mirabold_Api_Error");
const QString messageTag = QStringLiteral("message");
const QString codeTag = QStringLiteral("code");
const QString dataTag = QStringLiteral("data");

// The errors element the reader stands on, left on its end; like the
// document path, the first message and code of each error count.
QList<ServiceErrorText> readErrors(QXmlStreamReader &reader)
{
    // readNextStartElement() returns false at the end of the current element. Each branch must
    // therefore leave the reader on the end of the child it handled, or the loops would lose their
    // level.
    QList<ServiceErrorText> errors;
    while (reader.readNextStartElement()) {
        if (reader.qualifiedName() != errorTag) {
            reader.skipCurrentElement();
            continue;
        }
        ServiceErrorText error;
        bool message = false;
        bool code = false;
        while (reader.readNextStartElement()) {
            if (!message && reader.qualifiedName() == messageTag) {
                error.first = readElementText(reader);
                message = true;
            } else if (!code && reader.qualifiedName() == codeTag) {
                error.second = readElementText(reader);
                code = true;
            } else {
                reader.skipCurrentElement();
            }
        }
        errors.append(error);
    }
    return errors;
}

// The envelope of a streamed answer, read in one pass in whatever order
// its parts come; the data goes to the command as the reader meets it.
std::unique_ptr<AbstractApiCommandResult> readStreamedAnswer(const AbstractApiCommand &command, const QByteArray &body)
{
    // A command may recognise a body that is not the usual XML; null means it did not, and reading
    // goes on.
    if (auto plain = command.parsePlainAnswer(body))
        return plain;
    QXmlStreamReader reader(body);
    // As the document path reads names: prefixes are part of the name.
    reader.setNamespaceProcessing(false);
    QString status;
    QList<ServiceErrorText> errors;
    std::unique_ptr<AbstractApiCommandResult> parsed;
    bool statusRead = false;
    bool errorsRead = false;
    // The first call enters the root, whatever its name; the inner loop then visits the root's
    // direct children.
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            // The first status and errors elements count and repeats are skipped, matching
            // firstChildElement() on the document path.
            if (!statusRead && reader.qualifiedName() == statusTag) {
                status = readElementText(reader);
                statusRead = true;
            } else if (!errorsRead && reader.qualifiedName() == errorsTag) {
                errors = readErrors(reader);
                errorsRead = true;
            } else if (!parsed && reader.qualifiedName() == dataTag) {
                // The data may come before the status, so the command can parse data of an answer
                // that is refused afterwards; that result is then dropped. parseData() has to
                // leave the reader on the end of the data element.
                parsed = command.parseData(&reader);
            } else {
                reader.skipCurrentElement();
            }
        }
    }
    // Whatever follows the root must be well-formed too.
    while (!reader.atEnd())
        reader.readNext();
    // Checked before the status, since a truncated answer may already have delivered status 1 and
    // part of its data.
    if (reader.hasError())
        return unreadableAnswer(command, body);
    if (auto refused = refusal(status, errors))
        return refused;
    // Without a data element the command is called with null and decides what a successful answer
    // without data means.
    return parsed ? std::move(parsed) : command.parseData(nullptr);
}

} // namespace

std::unique_ptr<AbstractApiCommandResult> ApiCommandManager::readAnswer(const AbstractApiCommand &command,
                                                                        const QByteArray &body)
{
    // For this command the body is not looked at: no status is required, and the command gets an
    // empty document.
    if (command.commandId() == commands::TouchId)
        return command.parse(QDomDocument());
    if (command.readsStream())
        return readStreamedAnswer(command, body);

    QDomDocument document;
    if (!document.setContent(body))
        return unreadableAnswer(command, body);

    // Missing elements come back as null elements, on which further lookups are harmless: without
    // an errors element the loop below ends at once.
    const QDomElement root = document.documentElement();
    QList<ServiceErrorText> errors;
    const QDomElement errorList = root.firstChildElement(errorsTag);
    for (QDomElement error = errorList.firstChildElement(errorTag); !error.isNull();
         error = error.nextSiblingElement(errorTag))
        errors.append({ childText(error, messageTag), childText(error, codeTag) });
    if (auto refused = refusal(childText(root, statusTag), errors))
        return refused;
    return command.parse(document);
}

void ApiCommandManager::emitResult(int requestId, std::unique_ptr<AbstractApiCommandResult> result)
{
    emit apiResultAvailable(requestId, result.get());
}

void ApiCommandManager::handleHttpRequestFinished(int requestId, QByteArray *body)
{
    // The buffer belongs to the transport, which a listener may reuse at once.
    const QByteArray answer = *body;
    emit apiRequestFinished();
    // Looked up only after the signal above, as a listener may have aborted this very call.
    const std::shared_ptr<CommandInfo> info = takePending(requestId);
    if (!info) {
        Logger::instance()->error(QStringLiteral("CommandInfo for curent request_id=%1 are not found!").arg(requestId));
        // Even an answer nobody waits for can have freed a transport.
        startWaitingCalls();
        return;
    }
    logAnswer(QStringLiteral("Response for request[%2]: %1 \n").arg(info->command->commandId()).arg(requestId), answer);
    // The call has already left m_pending, so listeners see a pendingCount() without it and may
    // issue new calls from their slot.
    emitResult(requestId, readAnswer(*info->command, answer));
    startWaitingCalls();
}

void ApiCommandManager::handleHttpRequestProgress(int requestId, qint64 bytesSent, qint64 bytesTotal)
{
    // Progress counts as proof that the service can be reached; a transport error below withdraws
    // it.
    Configuration::instance()->setServiceReachable(true);
    emit apiRequestProgress(requestId, bytesSent, bytesTotal);
}

void ApiCommandManager::handleHttpRequestError(int requestId, int code, const QString &message)
{
    if (!takePending(requestId)) {
        Logger::instance()->error(
            QStringLiteral("On http request  error : commandInfo for curent request_id=%1 are not found!")
                .arg(requestId));
    }
    auto result = std::make_unique<AbstractApiCommandResult>();
    result->addErrorMessage(message);
    result->addErrorCode(code);
    // Sets a failed transfer apart from a refusal by the service, whose codes come from the answer
    // instead.
    result->markAsNetworkError();
    // Set before the result goes out, so that listeners asking the configuration already see the
    // new state.
    Configuration::instance()->setServiceReachable(false);
    emitResult(requestId, std::move(result));
    startWaitingCalls();
}

} // namespace mirabold::core::api
