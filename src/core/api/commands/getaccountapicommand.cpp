/*
 * Fetches the account's limits and usage with a GET that needs no arguments, and fills one
 * AccountInfo from the direct children of the data element. The record is handed to the result,
 * which then owns it.
 */
#include "getaccountapicommand.h"

#include "abstractapicommandresult.h"
#include "commandarguments.h"
#include "commandid.h"
#include "core/api/answerreading.h"
#include "core/network/httprequest.h"
#include "core/records/accountinfo.h"

namespace mirabold::core::api::commands {

GetAccountApiCommand::GetAccountApiCommand()
    : AbstractApiCommand(GetAccountId)
{ }

std::unique_ptr<network::HttpRequest> GetAccountApiCommand::buildRequest(const QString &apiHost,
                                                                         const CommandArguments *arguments) const
{
    Q_UNUSED(arguments)
    return makeRequest(apiHost, path(), network::HttpRequest::Get);
}

std::unique_ptr<AbstractApiCommandResult> GetAccountApiCommand::parse(const QDomDocument &answer) const
{
    const QDomElement data = dataElement(answer);
    auto account = new core::records::AccountInfo;
    // Flags count as set only when they read exactly 1.
    account->setDownloadLimitable(childInt(data, QStringLiteral("is_download_limitable")) == 1);
    account->setGroup(childInt(data, QStringLiteral("is_group")) == 1);
    const int sendsMax = childInt(data, QStringLiteral("sends_max"));
    // The service writes -1 for no limit. The raw number is stored as well, so a reader must look
    // at the unlimited flag before comparing: with -1 as the limit, even 0 sends used would seem
    // too many.
    account->setUnlimitedSends(sendsMax == -1);
    account->setSendsLimit(sendsMax);
    account->setSendsUsed(childInt(data, QStringLiteral("sends_used")));
    // Storage figures are read as 64 bits, since values above 2147483647 do not fit an int.
    account->setStorageLimit(childInt64(data, QStringLiteral("storage_max")));
    account->setStorageUsed(childInt64(data, QStringLiteral("storage_used")));
    auto result = plainResult();
    result->setData(account);
    return result;
}

} // namespace mirabold::core::api::commands
