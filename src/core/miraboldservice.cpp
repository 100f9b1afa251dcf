/*
 * Turns typed calls into commands for one command manager and passes the manager's signals on to
 * the program. A call packs its input into CommandArguments and goes through call(), which lets it
 * pass only while m_loggedIn is set; login() and touch() go to the manager directly. The returned
 * request id is what a caller later compares with the id in apiResultAvailable. The login state
 * changes only when the answer to the newest login comes in, so a call made right after login()
 * returns is still refused unless an earlier login holds.
 */
#include "miraboldservice.h"

#include "app/logger.h"
#include "core/api/apicommandmanager.h"
#include "core/api/commands/abstractapicommandresult.h"
#include "core/api/commands/checkchunkstateapicommand.h"
#include "core/api/commands/checkemailapicommand.h"
#include "core/api/commands/commandarguments.h"
#include "core/api/commands/commandid.h"
#include "core/api/commands/createcontactapicommand.h"
#include "core/api/commands/createstorageapicommand.h"
#include "core/api/commands/deletestoragecommand.h"
#include "core/api/commands/deleteuploadedfilecommand.h"
#include "core/api/commands/disposechunksapicommand.h"
#include "core/api/commands/finalizechunksapicommand.h"
#include "core/api/commands/getaccountapicommand.h"
#include "core/api/commands/getcontactsapicommand.h"
#include "core/api/commands/getfoldersapicommand.h"
#include "core/api/commands/getplanapicommand.h"
#include "core/api/commands/getrootfolderapicommand.h"
#include "core/api/commands/getuserapicommand.h"
#include "core/api/commands/getversionapicommand.h"
#include "core/api/commands/getversionsdiffapicommand.h"
#include "core/api/commands/inituploadapicommand.h"
#include "core/api/commands/isabletosendapicommand.h"
#include "core/api/commands/isabletouploadapicommand.h"
#include "core/api/commands/loginapicommand.h"
#include "core/api/commands/sendfileapicommand.h"
#include "core/api/commands/touchmiraboldapicommand.h"
#include "core/api/commands/uploadchunkapicommand.h"
#include "core/api/commands/uploadfilesapicommand.h"
#include "core/network/proxysetup.h"
#include "core/userauthenticationdata.h"

#include <cstdio>

namespace mirabold::core {

using namespace api::commands;

namespace {

CommandArguments withText(const QString &text)
{
    CommandArguments arguments;
    arguments.text = text;
    return arguments;
}

// The pointer goes in without a null check; getFolders makes its own choice for a missing parent.
template<class T> CommandArguments withRecord(const T *record)
{
    CommandArguments arguments;
    arguments.record = record;
    return arguments;
}

} // namespace

// Created on the first call and not deleted here, so the pointer can be kept, as UploadingState
// does. Code that runs inside the constructor must not call instance(), because the static is
// still being initialised then.
MiraboldService *MiraboldService::instance()
{
    static MiraboldService *service = new MiraboldService;
    return service;
}

MiraboldService::MiraboldService()
    : m_commandManager(new api::ApiCommandManager(this))
{
    std::fputs("mirabold service started", stdout);
    // The text has no line end, so without the flush it could stay in the stdout buffer.
    std::fflush(stdout);

    connect(m_commandManager, &api::ApiCommandManager::apiRequestStarted, this, &MiraboldService::apiRequestStarted);
    connect(m_commandManager, &api::ApiCommandManager::apiRequestFinished, this, &MiraboldService::apiRequestFinished);
    connect(m_commandManager, &api::ApiCommandManager::apiRequestProgress, this, &MiraboldService::apiUploadProgress);
    // Results take a detour through handleResultAvailable instead of being passed straight on, so
    // that the login state is up to date before listeners hear of them.
    connect(m_commandManager, &api::ApiCommandManager::apiResultAvailable, this,
            &MiraboldService::handleResultAvailable);

    // Each command object is handed over to the manager. The methods below name a command only by
    // its id, so a new call needs its command registered here as well as a method that passes the
    // id.
    m_commandManager->registerCommand(std::make_unique<LoginApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetUserApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetPlanApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetAccountApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetContactsApiCommand>());
    m_commandManager->registerCommand(std::make_unique<CreateContactApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetRootFolderApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetFoldersApiCommand>());
    m_commandManager->registerCommand(std::make_unique<CreateStorageApiCommand>());
    m_commandManager->registerCommand(std::make_unique<DeleteStorageCommand>());
    m_commandManager->registerCommand(std::make_unique<SendFileApiCommand>());
    m_commandManager->registerCommand(std::make_unique<UploadFilesApiCommand>());
    m_commandManager->registerCommand(std::make_unique<IsAbleToSendApiCommand>());
    m_commandManager->registerCommand(std::make_unique<IsAbleToUploadApiCommand>());
    m_commandManager->registerCommand(std::make_unique<CheckEmailApiCommand>());
    m_commandManager->registerCommand(std::make_unique<InitUploadApiCommand>());
    m_commandManager->registerCommand(std::make_unique<UploadChunkApiCommand>());
    m_commandManager->registerCommand(std::make_unique<CheckChunkStateApiCommand>());
    m_commandManager->registerCommand(std::make_unique<FinalizeChunksApiCommand>());
    m_commandManager->registerCommand(std::make_unique<DisposeChunksApiCommand>());
    m_commandManager->registerCommand(std::make_unique<DeleteUploadedFileCommand>());
    m_commandManager->registerCommand(std::make_unique<GetVersionApiCommand>());
    m_commandManager->registerCommand(std::make_unique<GetVersionsDiffApiCommand>());
    m_commandManager->registerCommand(std::make_unique<TouchMiraboldApiCommand>());

    // Done before instance() first returns, so requests made through the service come after it.
    network::applyProxySettings();
}

// Null credentials end here with -1 and leave the earlier credentials, host and login id as they
// were.
int MiraboldService::login(const UserAuthenticationData *credentials)
{
    if (!credentials) {
        Logger::instance()->error(QStringLiteral("user_authentication_data is null!"));
        return -1;
    }
    m_authenticationData = credentials;
    // The host comes from the credentials, so it has to be set before the login request is issued.
    m_commandManager->setApiHost(credentials->domain());
    const CommandArguments arguments = withRecord(credentials);
    // The id is stored only once execute has returned; handleResultAvailable recognises the
    // login's answer by it. A second login replaces the id, and the answer to the first then no
    // longer changes the login state.
    m_loginRequestId = m_commandManager->execute(LoginId, &arguments);
    return m_loginRequestId;
}

// The gate for all calls that need a login. A refusal returns -1 at once and no result signal
// follows from here, so callers must check the id instead of waiting for an answer.
int MiraboldService::call(int commandId, const CommandArguments &arguments)
{
    if (!m_loggedIn) {
        Logger::instance()->error(QStringLiteral("Can't call service's api, because you are not logged in!"));
        return -1;
    }
    // The arguments are usually a temporary of the calling method and are gone when that method
    // returns, so their address is good only during execute.
    return m_commandManager->execute(commandId, &arguments);
}

int MiraboldService::getUser()
{
    return call(GetUserId, {});
}
int MiraboldService::getPlan()
{
    return call(GetPlanId, {});
}
int MiraboldService::getAccount()
{
    return call(GetAccountId, {});
}
int MiraboldService::getContacts()
{
    return call(GetContactsId, {});
}
int MiraboldService::createContact(const core::records::ContactModel *contact)
{
    return call(CreateContactId, withRecord(contact));
}
int MiraboldService::getRootFolder()
{
    return call(GetRootFolderId, {});
}
int MiraboldService::getFolders(const core::records::Folder *parent)
{
    // Without a parent the arguments stay empty, the same as for calls that take no input, rather
    // than carrying a null Folder record.
    return call(GetFoldersId, parent ? withRecord(parent) : CommandArguments());
}
int MiraboldService::createFolder(const core::records::Folder *folder)
{
    return call(CreateFolderId, withRecord(folder));
}
int MiraboldService::deleteFolder(const core::records::Folder *folder)
{
    return call(DeleteFolderId, withRecord(folder));
}
int MiraboldService::sendFiles(const core::records::SentFileModel *model)
{
    return call(SendFilesId, withRecord(model));
}
int MiraboldService::uploadFiles(const core::records::SentFileModel *model)
{
    return call(UploadFilesId, withRecord(model));
}
int MiraboldService::isAbleToSend(const core::records::FilesCollectionInfo *info)
{
    return call(IsAbleToSendId, withRecord(info));
}
int MiraboldService::isAbleToUpload(const core::records::FilesCollectionInfo *info)
{
    return call(IsAbleToUploadId, withRecord(info));
}
int MiraboldService::checkEmail(const QString &recipients)
{
    return call(CheckEmailId, withText(recipients));
}
int MiraboldService::initUpload(const core::records::FilesCollectionInfo *info)
{
    return call(InitUploadId, withRecord(info));
}
int MiraboldService::uploadChunk(const core::records::ChunkDescriptor *chunk)
{
    return call(UploadChunkId, withRecord(chunk));
}
// The id returned is the one UploadingState waits for; the -1 of a refused call matches no answer
// there.
int MiraboldService::checkChunkState(const QString &uploadId)
{
    return call(CheckChunkStateId, withText(uploadId));
}
// A state taken from an UploadingState is valid only until its next successful fetch, so pass it
// on before updating again.
int MiraboldService::deleteUploadedFile(const core::records::UploadedFileState *state)
{
    return call(DeleteUploadedFileId, withRecord(state));
}
int MiraboldService::getVersionsDiff()
{
    return call(GetVersionsDiffId, {});
}

// Skips the login check in call(), so it also works before a login.
int MiraboldService::touch()
{
    const CommandArguments arguments;
    return m_commandManager->execute(TouchId, &arguments);
}

// Leaves the login state and the stored login id alone, whichever request is aborted.
void MiraboldService::abort(int requestId)
{
    m_commandManager->abort(requestId);
}

// Despite its name, command_id holds a request id: if login() returned 7, a result with id 7 sets
// the login state, while one with id 8 is only passed on. A missing result or one with an error
// counts as a failed login and closes the gate in call(). Errors of other requests leave the login
// state unchanged.
void MiraboldService::handleResultAvailable(int command_id, AbstractApiCommandResult *result)
{
    if (command_id == m_loginRequestId)
        m_loggedIn = result && !result->hasError();
    // Emitted last, so that a slot run directly by this signal can already make calls that need
    // the login. Login results are passed on like the others, and result may be null here, so
    // listeners must check it.
    emit apiResultAvailable(command_id, result);
}

} // namespace mirabold::core
