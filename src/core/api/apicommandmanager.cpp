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

#include <climits>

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

ApiCommandManager::~ApiCommandManager()
{
    // The transports let their replies go before the requests do.
    qDeleteAll(m_transports);
    m_transports.clear();
}

void ApiCommandManager::registerCommand(std::unique_ptr<AbstractApiCommand> command)
{
    const int id = command->commandId();
    m_commands[id] = std::move(command);
}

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
    info->request = info->command->buildRequest(m_apiHost, arguments);
    m_pending.append(info);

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

void ApiCommandManager::startWaitingCalls()
{
    for (const auto &info : qAsConst(m_pending)) {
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
        info->transport = free;
        free->execute(info->request.get());
        Logger::instance()->error(
            QStringLiteral("Started request with id %1 to %2").arg(info->requestId).arg(info->request->url()));
    }
}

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
    if (info->transport) {
        // The transport drops the request without reporting anything.
        info->request->abort();
        startWaitingCalls();
    }
}

std::unique_ptr<AbstractApiCommandResult> ApiCommandManager::readAnswer(const AbstractApiCommand &command,
                                                                        const QByteArray &body)
{
    Logger *log = Logger::instance();
    if (command.commandId() == commands::TouchId)
        return command.parse(QDomDocument());

    QDomDocument document;
    if (!document.setContent(body)) {
        auto result = std::make_unique<AbstractApiCommandResult>();
        if (!body.isEmpty()) {
            result->addErrorMessage(QStringLiteral("Invalid xml response"));
            logAnswer(QStringLiteral("Invalid api response: %1 \n").arg(command.commandId()), body);
        } else {
            result->markAsEmptyAnswer();
            result->addErrorMessage(QStringLiteral("Invalid api response"));
            log->error(QStringLiteral("Empty api response: %1 \n").arg(command.commandId()));
        }
        return result;
    }

    const QDomElement root = document.documentElement();
    const QString status = root.firstChildElement(QStringLiteral("status")).text();
    if (status.isEmpty()) {
        auto result = std::make_unique<AbstractApiCommandResult>();
        result->markAsError();
        result->addErrorMessage(QStringLiteral("Error in received xml - status of operation not found!"));
        result->addErrorCode(ServiceError::NoStatus);
        return result;
    }
    bool numeric = false;
    if (status.trimmed().toInt(&numeric, 10) != 1 || !numeric) {
        auto result = std::make_unique<AbstractApiCommandResult>();
        result->markAsError();
        const QString tag = QStringLiteral("Mirabold_Api_Error");
        const QDomElement errors = root.firstChildElement(QStringLiteral("errors"));
        for (QDomElement error = errors.firstChildElement(tag); !error.isNull();
             error = error.nextSiblingElement(tag)) {
            const QString message = error.firstChildElement(QStringLiteral("message")).text();
            const QString code = error.firstChildElement(QStringLiteral("code")).text();
            result->addErrorMessage(message);
            result->addErrorCode(code.trimmed().toInt());
            log->error(QStringLiteral("Response with error: %1. Code: %2 \n").arg(message, code));
        }
        return result;
    }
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
    const std::shared_ptr<CommandInfo> info = takePending(requestId);
    if (!info) {
        Logger::instance()->error(QStringLiteral("CommandInfo for curent request_id=%1 are not found!").arg(requestId));
        startWaitingCalls();
        return;
    }
    logAnswer(QStringLiteral("Response for request[%2]: %1 \n").arg(info->command->commandId()).arg(requestId), answer);
    emitResult(requestId, readAnswer(*info->command, answer));
    startWaitingCalls();
}

void ApiCommandManager::handleHttpRequestProgress(int requestId, qint64 bytesSent, qint64 bytesTotal)
{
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
    result->markAsNetworkError();
    Configuration::instance()->setServiceReachable(false);
    emitResult(requestId, std::move(result));
    startWaitingCalls();
}

} // namespace mirabold::core::api
