/*
 * Supplies the default steps and shared helpers from which concrete commands build their requests
 * and results. The defaults suit a command that expects no plain answer and needs nothing from the
 * data element. The helpers build https requests, find the data element and turn simple answers
 * into results.
 */
#include "abstractapicommand.h"

#include "abstractapicommandresult.h"
#include "app/logger.h"
#include "commandarguments.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/network/requestencoding.h"

#include <QXmlStreamReader>

namespace mirabold::core::api::commands {

AbstractApiCommand::~AbstractApiCommand() = default;

// Null tells the manager to go on and read the body as XML.
std::unique_ptr<AbstractApiCommandResult> AbstractApiCommand::parsePlainAnswer(const QByteArray &) const
{
    return nullptr;
}

std::unique_ptr<AbstractApiCommandResult> AbstractApiCommand::parseData(QXmlStreamReader *data) const
{
    // Null stands for an answer without a data element. Otherwise the element is skipped to its
    // end, where the manager's loop continues with the next sibling.
    if (data)
        data->skipCurrentElement();
    return plainResult();
}

std::unique_ptr<network::HttpRequest> AbstractApiCommand::makeRequest(const QString &apiHost, const QString &path,
                                                                      int method)
{
    return std::make_unique<network::HttpRequest>(QStringLiteral("https://") + apiHost + path, method);
}

QString AbstractApiCommand::encoded(const QString &text)
{
    return QString::fromLatin1(network::percentEncode(text));
}

// Without arguments it returns null, which the manager turns into a failed result for the call.
std::unique_ptr<network::HttpRequest> AbstractApiCommand::uploadIdRequest(const QString &apiHost, const QString &path,
                                                                          int method, const CommandArguments *arguments)
{
    if (!arguments) {
        logMissingArgument(QStringLiteral("Can't cast argument to SentFileModel"));
        return nullptr;
    }
    auto request = makeRequest(apiHost, path, method);
    request->setFormField(QStringLiteral("upload_id"), arguments->text);
    return request;
}

void AbstractApiCommand::logMissingArgument(const QString &text)
{
    Logger::instance()->error(text);
}

QDomElement AbstractApiCommand::dataElement(const QDomDocument &answer)
{
    return answer.documentElement().firstChildElement(QStringLiteral("data"));
}

std::unique_ptr<AbstractApiCommandResult> AbstractApiCommand::plainResult()
{
    return std::make_unique<AbstractApiCommandResult>();
}

// The data element's text decides: 1 is success, while 0, other text or a missing element marks an
// error. The message is kept in both cases.
std::unique_ptr<AbstractApiCommandResult> AbstractApiCommand::checkResult(const QDomDocument &answer)
{
    auto result = plainResult();
    result->setText(childText(answer.documentElement(), QStringLiteral("message")));
    if (toInt(dataElement(answer).text()) != 1)
        result->markAsError();
    return result;
}

} // namespace mirabold::core::api::commands
