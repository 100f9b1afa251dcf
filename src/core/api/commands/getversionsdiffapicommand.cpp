/*
 * Posts a query for version descriptions and hands the answer's data element to a
 * VersionDescriptionsCollection, which becomes the result's data. Besides apiHost, the request
 * depends on the global Configuration, not on the arguments.
 */
#include "getversionsdiffapicommand.h"

#include "abstractapicommandresult.h"
#include "app/configuration.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/api/updates/versiondescriptionscollection.h"
#include "core/network/httprequest.h"

namespace mirabold::core::api::commands {

GetVersionsDiffApiCommand::GetVersionsDiffApiCommand()
    : AbstractApiCommand(GetVersionsDiffId)
{ }

std::unique_ptr<network::HttpRequest> GetVersionsDiffApiCommand::buildRequest(const QString &apiHost,
                                                                              const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    auto request = makeRequest(apiHost, path(), network::HttpRequest::Post);
    request->setFormField(QStringLiteral("from_version"), QStringLiteral("4.11"));
    // Without the developer setting the field is left out altogether, not sent as 0.
    if (Configuration::instance()->isForDevelopers())
        request->setFormField(QStringLiteral("dev"), QStringLiteral("1"));
    return request;
}

std::unique_ptr<AbstractApiCommandResult> GetVersionsDiffApiCommand::parse(const QDomDocument &answer) const
{
    auto result = plainResult();
    // The reading of the elements is left to the collection's constructor; here the data element
    // is only located.
    result->setData(new updates::VersionDescriptionsCollection(dataElement(answer)));
    return result;
}

} // namespace mirabold::core::api::commands
