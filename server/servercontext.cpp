/*
 * Keeps the state that request handlers share, next to the paths of the files in the data
 * directory. Armed faults and request counters each have a lock of their own; ServerContext guards
 * its maps with m_mutex and the stop flag with m_stopMutex. Entries about a file are found by
 * upload and file id, those about a session by a hash of its token. prepareDirectories() has to
 * succeed before the database in the same directory is opened, and requestStop() cuts short any
 * pause() in progress.
 */
#include "servercontext.h"

#include "util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The slash keeps pairs apart: "a1" with 2 gives "a1/2", "a" with 12 gives "a/12".
std::string fileKey(const std::string &uploadId, int64_t fileId)
{
    return uploadId + "/" + std::to_string(fileId);
}

bool makeDirectory(const std::string &path)
{
    // An existing directory counts as success, so a restart on the same data works. mkdir creates
    // one level only; the parent must be there.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

const std::vector<std::string> &FaultRegistry::kinds()
{
    // Built once, on first use, and kept until exit, so the returned reference stays valid.
    static const std::vector<std::string> all { "busy",        "error",       "drop",        "stall",   "empty",
                                                "invalid_xml", "status_zero", "now_storing", "corrupt", "forget" };
    return all;
}

void FaultRegistry::arm(const std::string &endpoint, Fault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Faults of one endpoint queue up and are used in the order they were armed.
    m_faults[endpoint].push_back(std::move(fault));
}

std::optional<Fault> FaultRegistry::take(const std::string &endpoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_faults.find(endpoint);
    // A used-up queue stays in the map, so an entry may exist with nothing in it.
    if (it == m_faults.end() || it->second.empty())
        return std::nullopt;
    Fault &front = it->second.front();
    // Copied before the count goes down, since pop_front() destroys the element. A fault armed
    // with 2 is handed out twice, with remaining 2 and then 1; one armed with 0 is still handed
    // out once.
    Fault taken = front;
    if (--front.remaining <= 0)
        it->second.pop_front();
    return taken;
}

json::Value FaultRegistry::list() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    json::Value out = json::Value::array();
    for (const auto &entry : m_faults) {
        for (const auto &f : entry.second) {
            json::Value item = json::Value::object();
            item.set("endpoint", entry.first);
            item.set("kind", f.kind);
            // The uses still left, not the number first armed.
            item.set("count", f.remaining);
            item.set("options", f.options);
            out.push(item);
        }
    }
    return out;
}

void FaultRegistry::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void RequestStats::request(const std::string &endpoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first access creates the entry with its counters at zero.
    ++m_counters[endpoint].requests;
}

void RequestStats::bytes(const std::string &endpoint, uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters[endpoint].bytes += count;
}

json::Value RequestStats::dump() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    json::Value out = json::Value::object();
    for (const auto &entry : m_counters) {
        json::Value item = json::Value::object();
        item.set("requests", static_cast<int64_t>(entry.second.requests));
        // The cast selects the int64_t constructor; an unsigned 64-bit count would match several
        // constructors of Value equally well.
        item.set("bytes", static_cast<int64_t>(entry.second.bytes));
        out.set(entry.first, item);
    }
    return out;
}

void RequestStats::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters.clear();
}

// Checks the form only, not whether such an upload exists. uploadDir() puts the id into a path as
// it is, so text from a request has to pass here first.
bool isUploadId(const std::string &text)
{
    return util::isLowerHexDigest(text);
}

// The database path is taken from m_options, because the parameter has been moved from by then.
// m_options must therefore be declared before m_storage.
ServerContext::ServerContext(ServerOptions options)
    : m_options(std::move(options))
    , m_storage(m_options.dataDir + "/mirabold.sqlite")
{ }

std::string ServerContext::uploadDir(const std::string &uploadId) const
{
    return m_options.dataDir + "/uploads/" + uploadId;
}

std::string ServerContext::uploadFilePath(const std::string &uploadId, int64_t fileId) const
{
    return uploadDir(uploadId) + "/" + std::to_string(fileId) + ".bin";
}

// Delivery 3 with file 7 is stored as deliveries/3-7.bin; the dash keeps 1 with 23 apart from 12
// with 3.
std::string ServerContext::deliveryFilePath(int64_t deliveryId, int64_t fileId) const
{
    return m_options.dataDir + "/deliveries/" + std::to_string(deliveryId) + "-" + std::to_string(fileId) + ".bin";
}

std::string ServerContext::placedFilePath(int64_t placedId) const
{
    return m_options.dataDir + "/storage/" + std::to_string(placedId) + ".bin";
}

std::string ServerContext::incomingDir() const
{
    return m_options.dataDir + "/incoming";
}

bool ServerContext::prepareDirectories(std::string *error)
{
    // The empty entry is the data directory itself and has to come first, as the others are
    // created inside it.
    for (const char *sub : { "", "/uploads", "/deliveries", "/storage", "/incoming" }) {
        const std::string path = m_options.dataDir + sub;
        if (!makeDirectory(path)) {
            *error = "cannot create " + path;
            return false;
        }
    }
    // Chunks that were arriving when the server last stopped are worthless.
    if (DIR *dir = ::opendir(incomingDir().c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((incomingDir() + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    // The clean-up is best effort: a file that cannot be removed does not stop the start.
    return true;
}

std::shared_ptr<std::mutex> ServerContext::fileLock(const std::string &uploadId, int64_t fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_mutex covers only the lookup. The caller locks the returned mutex afterwards, so work on
    // one file does not hold up the others, and the shared pointer keeps that mutex alive.
    auto &slot = m_fileLocks[fileKey(uploadId, fileId)];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

void ServerContext::setNowStoring(const std::string &uploadId, int64_t fileId, int64_t chunk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nowStoring[uploadId][fileId] = chunk;
}

void ServerContext::clearNowStoring(const std::string &uploadId, int64_t fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_nowStoring.find(uploadId);
    if (upload == m_nowStoring.end())
        return;
    upload->second.erase(fileId);
    // Removes an upload with no chunk in progress, so the map does not fill with empty entries.
    if (upload->second.empty())
        m_nowStoring.erase(upload);
}

std::map<int64_t, int64_t> ServerContext::nowStoring(const std::string &uploadId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto upload = m_nowStoring.find(uploadId);
    // Returned by value, so the caller can go through it without the lock.
    return upload == m_nowStoring.end() ? std::map<int64_t, int64_t>() : upload->second;
}

std::optional<ServerContext::RunningDigest> ServerContext::runningDigest(const std::string &uploadId,
                                                                         int64_t fileId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_runningDigests.find(fileKey(uploadId, fileId));
    if (it == m_runningDigests.end())
        return std::nullopt;
    // A private copy: the caller goes on hashing without touching the kept one.
    return RunningDigest { std::make_shared<util::Md5>(*it->second.digest), it->second.length };
}

void ServerContext::setRunningDigest(const std::string &uploadId, int64_t fileId, RunningDigest digest)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces an earlier digest. The pointer is stored, not the hash state, so the caller must
    // not go on hashing with the object it handed in.
    m_runningDigests[fileKey(uploadId, fileId)] = std::move(digest);
}

void ServerContext::dropRunningDigest(const std::string &uploadId, int64_t fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runningDigests.erase(fileKey(uploadId, fileId));
}

void ServerContext::setLastChunkTarget(const std::string &sessionToken, const std::string &uploadId, int64_t fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keyed by the hash, so the map does not hold session tokens in the clear.
    m_lastChunkTargets[util::sha256Hex(sessionToken)] = { uploadId, fileId };
}

std::optional<std::pair<std::string, int64_t>> ServerContext::lastChunkTarget(const std::string &sessionToken) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_lastChunkTargets.find(util::sha256Hex(sessionToken));
    if (it == m_lastChunkTargets.end())
        return std::nullopt;
    return it->second;
}

void ServerContext::setCurrentUpload(const std::string &sessionToken, const std::string &uploadId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_currentUploads[util::sha256Hex(sessionToken)] = uploadId;
}

std::optional<std::string> ServerContext::currentUpload(const std::string &sessionToken) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_currentUploads.find(util::sha256Hex(sessionToken));
    if (it == m_currentUploads.end())
        return std::nullopt;
    return it->second;
}

void ServerContext::forgetState()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_fileLocks is left alone: a handler may hold one of those locks, and a fresh mutex for
        // the same file would let a second one in beside it.
        m_nowStoring.clear();
        m_currentUploads.clear();
        m_runningDigests.clear();
        m_lastChunkTargets.clear();
    }
    std::string error;
    // Runs after m_mutex is released, so other requests can use the maps meanwhile. A failure is
    // only logged; the caller is not told.
    if (!m_storage.reopen(&error))
        log("cannot reopen the database: " + error);
}

// True when the full time has passed, false as soon as a stop is requested, or at once if it
// already was.
bool ServerContext::pause(int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopCondition.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return m_stopping.load(); });
}

void ServerContext::requestStop()
{
    {
        // The flag changes under the mutex of pause(). Otherwise a waiter that had just tested it
        // could miss the notification and sleep out its full time.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    m_stopCondition.notify_all();
}

void ServerContext::log(const std::string &line) const
{
    // One call writes the whole line, so lines from several threads do not mix.
    std::fprintf(stderr, "mirabold-server: %s\n", line.c_str());
}
