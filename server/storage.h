// The server's persistent state in one SQLite database: accounts, sessions,
// address books, folders, uploads with their files, deliveries and placed
// files. One connection guarded by one mutex: the statements are short and
// the heavy work (chunk bytes, digests) happens outside of it. Failures of
// SQLite throw std::runtime_error; the request handlers turn them into an
// error answer.
//
// Uploads are asked about on every chunk and every state answer, and an
// upload may have many thousands of files: each is read from the database
// once, when first asked for, and then kept in memory. Every change goes to
// the database first and to the kept copy only once it is committed, so the
// copy never holds what a failed write or a restart would lose.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

struct Plan
{
    int64_t id = 0;
    std::string name;
    int64_t storage = 0;
    bool downloadLimitable = false;
    int64_t sendsMax = -1; // -1: unlimited
    int64_t maxTransferSize = 0;
    int64_t maxFiles = 0;
};

struct User
{
    int64_t id = 0;
    std::string email;
    std::string firstname;
    std::string lastname;
    int64_t planId = 0;
    int64_t sendsUsed = 0;
};

struct Contact
{
    int64_t id = 0;
    int64_t userId = 0;
    std::string email;
    std::string firstname;
    std::string lastname;
};

struct Folder
{
    int64_t id = 0;
    int64_t parentId = 0;
    std::string name;
    std::string description;
};

struct UploadFile
{
    int64_t fileId = 0;
    std::string name;
    int64_t size = 0;
    std::string md5;
    int64_t uploadedBytes = 0;
    int64_t chunks = 0;
    std::string calculatedMd5;

    bool finished() const { return uploadedBytes == size; }
    bool intact() const { return finished() && calculatedMd5 == md5; }
};

struct Upload
{
    std::string id;
    int64_t ownerId = 0;
    int64_t created = 0;
    int64_t deliveryId = 0;
    bool placed = false;
    bool finalized = false;
    std::vector<UploadFile> files; // in file id order

    int64_t totalSize() const;
    const UploadFile *file(int64_t fileId) const;
    UploadFile *file(int64_t fileId);
};

struct DeliveryFile
{
    int64_t fileId = 0;
    std::string name;
    int64_t size = 0;
    std::string md5;
    std::string description;
};

struct Delivery
{
    int64_t id = 0;
    int64_t ownerId = 0;
    std::string uploadId;
    std::string recipientsText;
    std::vector<std::string> recipients;
    std::string subject;
    std::string message;
    bool hasPassword = false;
    std::string passwordHash;
    int64_t downloadsLimit = 0;
    int64_t expirationLimit = 0;
    int64_t created = 0;
    std::vector<DeliveryFile> files;
};

struct PlacedFile
{
    int64_t id = 0;
    int64_t ownerId = 0;
    int64_t folderId = 0;
    std::string uploadId;
    int64_t fileId = 0;
    std::string name;
    int64_t size = 0;
    std::string md5;
    std::string description;
    int64_t created = 0;
};

class Storage final
{
public:
    explicit Storage(std::string path);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    bool open(std::string *error);
    // Closes and opens the database again, dropping whatever SQLite caches.
    bool reopen(std::string *error);

    // Accounts, plans and sessions.
    void upsertAccount(const std::string &email, const std::string &password);
    std::optional<User> authenticate(const std::string &email, const std::string &password);
    std::optional<User> user(int64_t id);
    std::optional<User> userByEmail(const std::string &email);
    void updateUser(const User &user);
    std::optional<Plan> plan(int64_t id);
    int64_t storageUsed(int64_t userId);
    std::string createSession(int64_t userId);
    std::optional<int64_t> sessionUser(const std::string &token);

    // Address book: one entry per e-mail address; creating an existing
    // address updates its names.
    std::vector<Contact> contacts(int64_t userId);
    Contact upsertContact(int64_t userId, const std::string &email, const std::string &firstname,
                          const std::string &lastname);

    // Folders; every account has one root folder (parent 0).
    Folder rootFolder(int64_t userId);
    std::vector<Folder> folders(int64_t userId, std::optional<int64_t> parentId);
    std::optional<Folder> folder(int64_t userId, int64_t folderId);
    Folder createFolder(int64_t userId, int64_t parentId, const std::string &name, const std::string &description);
    // Deletes the folder with its subfolders and the files placed in them;
    // returns the ids of the removed placed files.
    std::vector<int64_t> deleteFolder(int64_t userId, int64_t folderId);

    // Uploads, answered from the kept copies.
    void createUpload(const Upload &upload);
    std::optional<Upload> upload(const std::string &uploadId);
    std::optional<int64_t> uploadOwner(const std::string &uploadId);
    std::optional<UploadFile> uploadFile(const std::string &uploadId, int64_t fileId);
    // Runs read on the upload with no change in between, without copying
    // it; false for an unknown upload. read must not use the storage.
    bool readUpload(const std::string &uploadId, const std::function<void(const Upload &)> &read);
    // Sets what a chunk or a deletion changes: uploaded bytes, chunks and
    // the calculated digest.
    void updateUploadFile(const std::string &uploadId, const UploadFile &file);
    void setUploadFinalized(const std::string &uploadId);
    void deleteUpload(const std::string &uploadId);
    // The most bytes still missing from one file of the user's uploads.
    int64_t largestRemainder(int64_t userId);
    // The upload as its rows are, bypassing the kept copies: what the test
    // control shows of the stored state.
    std::optional<Upload> storedUpload(const std::string &uploadId);
    std::vector<Upload> storedUploads();

    // Records the delivery unless the upload already has one; returns the
    // id of the delivery of this upload and whether it was new.
    std::pair<int64_t, bool> recordDelivery(Delivery delivery);
    std::vector<Delivery> deliveries();

    // Places the files unless the upload is already placed; false then.
    bool placeFiles(const std::string &uploadId, std::vector<PlacedFile> &files);
    std::vector<PlacedFile> placedFiles();

    std::optional<std::string> setting(const std::string &key);
    void setSetting(const std::string &key, const std::string &value);

private:
    void exec(const char *sql);
    void createSchema();
    Folder ensureRootFolder(int64_t userId);
    // The kept copy, read from the database if it is not kept yet; null for
    // an unknown upload.
    Upload *keptUpload(const std::string &uploadId);
    void keepRemainder(int64_t ownerId, int64_t before, int64_t after);

    std::string m_path;
    sqlite3 *m_db = nullptr;
    std::recursive_mutex m_mutex;
    std::map<std::string, Upload> m_uploads;
    // Per owner asked about since the database was opened: the missing bytes
    // of each unfinished file of their uploads.
    std::map<int64_t, std::multiset<int64_t>> m_remainders;
};
