#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QDomDocument;

namespace mirabold::core::network {
class HttpRequestManager;
}

namespace mirabold::core::api {

namespace commands {
class AbstractApiCommand;
class AbstractApiCommandResult;
struct CommandArguments;
} // namespace commands

struct CommandInfo;

// Turns calls (command id + arguments) into requests over a pool of
// transports and answers into results, matched by request id.
//
// Request ids are positive and unique among the calls of a run (a counter
// from 1 that skips ids still pending). A call's request is built when it is
// issued, so arguments need only live during execute(); a call issued while
// every transport is busy waits and starts, in issue order, as soon as one
// is free.
//
// Results: every answer, failure or refusal becomes one result, emitted once
// through apiResultAvailable. The manager owns it and deletes it as soon as
// the signal has returned: connect directly, read it during the signal, and
// copy (or share, see AbstractApiCommandResult) what must outlive it.
class ApiCommandManager final : public QObject
{
    Q_OBJECT

public:
    static constexpr int transportCount = 20;

    explicit ApiCommandManager(QObject *parent = nullptr);
    ~ApiCommandManager() override;
    Q_DISABLE_COPY_MOVE(ApiCommandManager)

    // A second command with the same id replaces the first.
    void registerCommand(std::unique_ptr<commands::AbstractApiCommand> command);
    // The request id, or -1 when no command has that id.
    int execute(int commandId, const commands::CommandArguments *arguments);
    // Cancels a call; no result follows for it.
    void abort(int requestId);

    void setApiHost(const QString &host) { m_apiHost = host; }
    QString apiHost() const { return m_apiHost; }

    int pendingCount() const { return m_pending.size(); }

    // The envelope checks and the command's parse step for one answer body.
    static std::unique_ptr<commands::AbstractApiCommandResult> readAnswer(const commands::AbstractApiCommand &command,
                                                                          const QByteArray &body);

signals:
    void apiRequestStarted();
    void apiRequestFinished();
    // The first argument is the request id that execute() returned.
    void apiResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void apiRequestProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);
    void apiRequestError(int requestId, const QString &message);

private slots:
    void handleHttpRequestFinished(int requestId, QByteArray *body);
    void handleHttpRequestProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);
    void handleHttpRequestError(int requestId, int code, const QString &message);

private:
    int nextRequestId() const;
    std::shared_ptr<CommandInfo> takePending(int requestId);
    void startWaitingCalls();
    void failUnbuilt(int requestId);
    void emitResult(int requestId, std::unique_ptr<commands::AbstractApiCommandResult> result);

    QList<network::HttpRequestManager *> m_transports;
    QString m_apiHost;
    std::map<int, std::unique_ptr<commands::AbstractApiCommand>> m_commands;
    QList<std::shared_ptr<CommandInfo>> m_pending;
};

} // namespace mirabold::core::api
