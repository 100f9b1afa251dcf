#pragma once

#include <QObject>
#include <QString>

namespace mirabold::core::api {
class ApiCommandManager;
namespace commands {
class AbstractApiCommandResult;
struct CommandArguments;
} // namespace commands
} // namespace mirabold::core::api

namespace mirabold::core::records {
class ChunkDescriptor;
class ContactModel;
class FilesCollectionInfo;
class Folder;
class SentFileModel;
class UploadedFileState;
} // namespace mirabold::core::records

namespace mirabold::core {

class UserAuthenticationData;

// The one door to the service's API. Every operation returns the call's
// request id at once, or -1 when nothing was issued (no login yet, or an
// unknown command); the result arrives later through apiResultAvailable,
// which carries every result of every call: listeners pick theirs by id.
//
// Records passed in stay the caller's and are read before the call returns.
// Results are deleted once apiResultAvailable has returned (see
// ApiCommandManager). The session is the cookie the login answer sets; it
// lives only in memory, so every start logs in again.
class MiraboldService final : public QObject
{
    Q_OBJECT

public:
    static MiraboldService *instance();

    int login(const UserAuthenticationData *credentials);
    int getUser();
    int getPlan();
    int getAccount();
    int getContacts();
    int createContact(const core::records::ContactModel *contact);
    int getRootFolder();
    // Without a folder: every folder of the storage.
    int getFolders(const core::records::Folder *parent = nullptr);
    int createFolder(const core::records::Folder *folder);
    int deleteFolder(const core::records::Folder *folder);
    int sendFiles(const core::records::SentFileModel *model);
    int uploadFiles(const core::records::SentFileModel *model);
    int isAbleToSend(const core::records::FilesCollectionInfo *info);
    int isAbleToUpload(const core::records::FilesCollectionInfo *info);
    int checkEmail(const QString &recipients);
    int initUpload(const core::records::FilesCollectionInfo *info);
    int uploadChunk(const core::records::ChunkDescriptor *chunk);
    int checkChunkState(const QString &uploadId);
    int deleteUploadedFile(const core::records::UploadedFileState *state);
    int getVersionsDiff();
    // The connection test; needs neither a login nor an API host.
    int touch();

    void abort(int requestId);

    const UserAuthenticationData *authenticationData() const { return m_authenticationData; }
    bool isLoggedIn() const { return m_loggedIn; }

signals:
    void apiRequestStarted();
    void apiRequestFinished();
    void apiResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);
    void apiUploadProgress(int requestId, qint64 bytesSent, qint64 bytesTotal);

private slots:
    void handleResultAvailable(int command_id, mirabold::core::api::commands::AbstractApiCommandResult *result);

private:
    MiraboldService();
    Q_DISABLE_COPY_MOVE(MiraboldService)

    // Issues a call that needs a login; -1 and a log line without one.
    int call(int commandId, const api::commands::CommandArguments &arguments);

    int m_loginRequestId = 0;
    bool m_loggedIn = false;
    api::ApiCommandManager *m_commandManager;
    const UserAuthenticationData *m_authenticationData = nullptr;
};

} // namespace mirabold::core
