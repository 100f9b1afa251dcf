// What every handler shares: the options, the database, the data folders,
// the test-control registries (armed faults, request counters) and the
// in-memory part of the upload state, which a restart loses: which chunk is
// being stored right now, per-file locks, and the upload each session
// worked on last.
#pragma once

#include "json.h"
#include "storage.h"
#include "util.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ServerOptions
{
    std::string dataDir;
    std::string host = "127.0.0.1";
    int httpsPort = 0;
    int httpPort = 0;
    std::string readyFile;
    std::vector<std::pair<std::string, std::string>> accounts;
    bool testControl = false;
    bool verbose = false;
};

struct Fault
{
    std::string kind;
    int remaining = 0;
    json::Value options;
};

// Faults armed by the tests, per endpoint, consumed one request at a time in
// the order they were armed.
class FaultRegistry final
{
public:
    static const std::vector<std::string> &kinds();
    void arm(const std::string &endpoint, Fault fault);
    std::optional<Fault> take(const std::string &endpoint);
    json::Value list() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<Fault>> m_faults;
};

// Requests and body bytes received per endpoint.
class RequestStats final
{
public:
    void request(const std::string &endpoint);
    void bytes(const std::string &endpoint, uint64_t count);
    json::Value dump() const;
    void reset();

private:
    struct Counters
    {
        uint64_t requests = 0;
        uint64_t bytes = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Counters> m_counters;
};

class ServerContext final
{
public:
    explicit ServerContext(ServerOptions options);

    const ServerOptions &options() const { return m_options; }
    Storage &storage() { return m_storage; }
    FaultRegistry &faults() { return m_faults; }
    RequestStats &stats() { return m_stats; }

    std::string uploadDir(const std::string &uploadId) const;
    std::string uploadFilePath(const std::string &uploadId, int64_t fileId) const;
    std::string deliveryFilePath(int64_t deliveryId, int64_t fileId) const;
    std::string placedFilePath(int64_t placedId) const;
    std::string incomingDir() const;

    bool prepareDirectories(std::string *error);

    // Serialises all changes of one stored file.
    std::shared_ptr<std::mutex> fileLock(const std::string &uploadId, int64_t fileId);
    void setNowStoring(const std::string &uploadId, int64_t fileId, int64_t chunk);
    void clearNowStoring(const std::string &uploadId, int64_t fileId);
    // The chunk being stored, by file id, for the files of the upload that have one.
    std::map<int64_t, int64_t> nowStoring(const std::string &uploadId) const;

    // The digest of a file's stored bytes, kept up to date while chunks
    // arrive in order, so that completing a file does not read it again.
    struct RunningDigest
    {
        std::shared_ptr<util::Md5> digest;
        int64_t length = 0;
    };
    std::optional<RunningDigest> runningDigest(const std::string &uploadId, int64_t fileId) const;
    void setRunningDigest(const std::string &uploadId, int64_t fileId, RunningDigest digest);
    void dropRunningDigest(const std::string &uploadId, int64_t fileId);

    // The file the session sent its last chunk to: the next chunk, whose
    // ids arrive after its bytes, most likely continues it.
    void setLastChunkTarget(const std::string &sessionToken, const std::string &uploadId, int64_t fileId);
    std::optional<std::pair<std::string, int64_t>> lastChunkTarget(const std::string &sessionToken) const;

    void setCurrentUpload(const std::string &sessionToken, const std::string &uploadId);
    std::optional<std::string> currentUpload(const std::string &sessionToken) const;

    // Drops everything that lives only in memory, as a restart does, and
    // opens the database again.
    void forgetState();

    // Waits, but wakes up early when the server stops; false then.
    bool pause(int64_t milliseconds);
    void requestStop();
    bool stopping() const { return m_stopping; }

    void log(const std::string &line) const;

private:
    ServerOptions m_options;
    Storage m_storage;
    FaultRegistry m_faults;
    RequestStats m_stats;

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<std::mutex>> m_fileLocks;
    std::map<std::string, std::map<int64_t, int64_t>> m_nowStoring; // by upload id, then file id
    std::map<std::string, std::string> m_currentUploads; // by session token digest
    std::map<std::string, RunningDigest> m_runningDigests;
    std::map<std::string, std::pair<std::string, int64_t>> m_lastChunkTargets; // by session token digest

    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    std::atomic<bool> m_stopping { false };
};

// Upload ids are made by the server; anything else never reaches a path.
bool isUploadId(const std::string &text);
