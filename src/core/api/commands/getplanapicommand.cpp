/*
 * Fetches the plan with a GET that has no form fields, then copies three children of the answer's
 * data element into a new Plan, which the result carries as its data.
 */
#include "getplanapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/plan.h"

namespace mirabold::core::api::commands {

GetPlanApiCommand::GetPlanApiCommand()
    : AbstractApiCommand(GetPlanId)
{ }

std::unique_ptr<network::HttpRequest> GetPlanApiCommand::buildRequest(const QString &apiHost,
                                                                      const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Get);
}

std::unique_ptr<AbstractApiCommandResult> GetPlanApiCommand::parse(const QDomDocument &answer) const
{
    const QDomElement data = dataElement(answer);
    auto plan = new core::records::Plan;
    plan->setId(childInt(data, QStringLiteral("plan_id")));
    plan->setName(childText(data, QStringLiteral("name")));
    // Read as 64 bits, unlike the id: a value such as 5000000000 is beyond the 2147483647 an int
    // can hold.
    plan->setStorage(childInt64(data, QStringLiteral("storage")));
    auto result = plainResult();
    result->setData(plan);
    return result;
}

} // namespace mirabold::core::api::commands
