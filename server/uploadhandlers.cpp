/*
 * Receives uploads in chunks and keeps each file's bytes on disk in step with its database record.
 * An upload is created by init, filled by uploadChunk and checked by readyUpload, which finalize
 * relies on. A chunk first goes to a temporary file while its digest is computed; only after its
 * fields are checked is it appended, under a lock for that file, and the record is updated last. A
 * running digest of the whole file is carried from chunk to chunk in the context to save reading
 * the file again at the end. Code that alters stored bytes must take the same lock and drop that
 * digest.
 */
#include "uploadhandlers.h"

#include "apicall.h"
#include "multipart.h"
#include "servercontext.h"

#include <httplib.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limits the value of each part other than the chunk itself; exactly 4096 bytes are still
// accepted.
constexpr size_t maxFieldBytes = 4096;
// The chunk and its five fields, with room for a few more.
constexpr size_t maxParts = 16;
// Bounds the loop in init, which looks up three parameters for every announced index.
constexpr int64_t maxFilesPerUpload = 100000;
// The MD5 of no bytes at all. A file of size 0 counts as finished from the start and an empty
// chunk is refused, so its digest has to be filled in without any upload.
const std::string emptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Closes the descriptor on every way out of a scope. A negative value stands for a failed open and
// is left alone; copying is forbidden because two owners would close the same number twice.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// A received chunk waits here until it is checked; it goes away in any case.
class TemporaryPart
{
public:
    // O_EXCL makes the open fail if the name already exists, so two requests cannot write into one
    // file. A failure is not thrown; callers have to ask valid() first.
    explicit TemporaryPart(const std::string &directory)
        : m_path(directory + "/" + util::randomHex(16) + ".part")
    {
        m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    // Bytes still waiting in the buffer are discarded with the file, which is wanted when a chunk
    // is refused.
    ~TemporaryPart()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }
    TemporaryPart(const TemporaryPart &) = delete;
    TemporaryPart &operator=(const TemporaryPart &) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Blocks from the connection are small; gathering them saves most
    // of the system calls.
    bool write(const char *data, size_t size)
    {
        // Keeps the bytes in order: whatever is pending goes out before a block that no longer
        // fits. With 200 KiB pending and 100 KiB arriving, the 200 are written and the 100 become
        // the new buffer.
        if (m_pending.size() + size > bufferBytes && !flush())
            return false;
        // A block as large as the buffer gains nothing from being copied into it. The buffer is
        // empty at this point, so writing directly cannot overtake earlier bytes.
        if (size >= bufferBytes)
            return writeAll(data, size);
        m_pending.insert(m_pending.end(), data, data + size);
        return true;
    }

    // Must run after the last write and before fd() is read, or the tail of the chunk is missing
    // from the file. The buffer is emptied even if writing fails.
    bool flush()
    {
        const bool ok = writeAll(m_pending.data(), m_pending.size());
        m_pending.clear();
        return ok;
    }

private:
    static constexpr size_t bufferBytes = 256 * 1024;

    bool writeAll(const char *data, size_t size)
    {
        // A single write may take only part of the data, so the loop goes on from where it
        // stopped. Interrupted calls are repeated, and a result of 0 counts as failure so that the
        // loop cannot spin forever.
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    std::string m_path;
    int m_fd = -1;
    std::vector<char> m_pending;
};

// Copies size bytes from the start of `from` to `offset` in `to`, in the
// kernel where it can.
bool copyInto(int from, int to, int64_t offset, int64_t size)
{
    // Both offsets are passed explicitly, so the descriptors' own positions do not matter. That is
    // needed for the source: after the chunk was written, its position stands at the end and a
    // plain read would return nothing.
    loff_t in = 0;
    loff_t out = offset;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Not yet a failure: in, out and size tell how far the copy came, and the loop below
        // continues there. If 3 of 5 MiB were copied, it handles the remaining 2.
        if (n <= 0)
            break;
        size -= n;
    }
    if (size == 0)
        return true;
    // Only a file system without copy_file_range gets here: the buffer is
    // not worth making (and zeroing) for every chunk.
    std::vector<char> buffer(1 << 20);
    while (size > 0) {
        const ssize_t n = ::pread(from, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(size)), in);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 means the source ended before size bytes were copied.
        if (n <= 0)
            return false;
        // Writes may be partial too, so done counts the progress within this block, and out moves
        // on only once the block is complete.
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), out + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
        in += n;
        out += n;
        size -= n;
    }
    return true;
}

// A malformed id, an unknown upload and one of another user get the same answer, so the caller
// cannot tell them apart. The failure is already recorded in the call; callers only return. The
// result is a copy and does not follow later changes.
std::optional<Upload> ownUpload(Call &call, const std::string &uploadId)
{
    auto upload = isUploadId(uploadId) ? call.context.storage().upload(uploadId) : std::nullopt;
    if (!upload || upload->ownerId != call.session.userId) {
        call.fail(errors::notFound, "Upload " + uploadId + " is not found");
        return std::nullopt;
    }
    return upload;
}

// As ownUpload, without a copy of every file.
bool ownsUpload(Call &call, const std::string &uploadId)
{
    const auto owner = isUploadId(uploadId) ? call.context.storage().uploadOwner(uploadId) : std::nullopt;
    if (!owner || *owner != call.session.userId) {
        call.fail(errors::notFound, "Upload " + uploadId + " is not found");
        return false;
    }
    return true;
}

// Changes one byte while keeping the length. The offset is clamped to the content: offset 10 in a
// file of 4 bytes hits index 3. XOR with a nonzero value is certain to alter the byte. An
// unreadable or empty file gives false.
bool flipByte(const std::string &path, int64_t offset)
{
    auto content = util::readFile(path);
    if (!content || content->empty())
        return false;
    const size_t at = std::min(static_cast<size_t>(std::max<int64_t>(0, offset)), content->size() - 1);
    (*content)[at] = static_cast<char>((*content)[at] ^ 0x5A);
    return util::writeFileAtomically(path, *content, 0600);
}

// Checks all parameters before creating anything, so a refused request leaves no directory or
// record behind. total_size must be a number but is not compared with the sum of the file sizes.
void init(Call &call)
{
    const auto count = call.params.get("number_of_files");
    const auto total = call.params.get("total_size");
    const auto n = count ? util::parseInt(*count) : std::nullopt;
    if (!n || !total || !util::parseInt(*total) || *n < 0 || *n > maxFilesPerUpload) {
        call.fail(errors::badParameter, "Parameters number_of_files and total_size must be numbers");
        return;
    }
    Upload upload;
    upload.id = util::randomHex(16);
    upload.ownerId = call.session.userId;
    upload.created = util::unixTime();
    int64_t totalBytes = 0;
    // The index in the request becomes the file id, so skipped entries leave gaps: with only
    // files[0] and files[2] given, the ids are 0 and 2. Counting upwards also yields the id order
    // that Upload promises.
    for (int64_t i = 0; i < *n; ++i) {
        const std::string prefix = "files[" + std::to_string(i) + "]";
        const auto name = call.params.get(prefix + "[name]");
        const auto size = call.params.get(prefix + "[size]");
        const auto md5 = call.params.get(prefix + "[md5]");
        if (!name && !size && !md5)
            continue; // the client skips files it lost track of
        const auto bytes = size ? util::parseInt(*size) : std::nullopt;
        if (!name || name->empty() || !bytes || *bytes < 0) {
            call.fail(errors::badParameter, "File " + std::to_string(i) + " needs a name and a size");
            return;
        }
        // Sizes are added up later (totals, plan checks); their sum must be a number too.
        if (*bytes > std::numeric_limits<int64_t>::max() - totalBytes) {
            call.fail(errors::badParameter, "The sizes of the files add up to too much");
            return;
        }
        // The sum stays between 0 and the largest int64_t, so the subtraction in the check above
        // cannot overflow, whereas adding first could.
        totalBytes += *bytes;
        // Without a valid digest the file could never be found intact.
        if (!md5 || !util::isLowerHexDigest(*md5)) {
            call.fail(errors::badParameter, "File " + *name + " has no valid MD5 checksum");
            return;
        }
        UploadFile f;
        f.fileId = i;
        f.name = *name;
        f.size = *bytes;
        f.md5 = *md5;
        if (f.size == 0)
            f.calculatedMd5 = emptyMd5;
        upload.files.push_back(f);
    }
    // Fails as well if the directory already exists, so an upload cannot end up among the files of
    // another.
    if (::mkdir(call.context.uploadDir(upload.id).c_str(), 0700) != 0) {
        call.fail(errors::internal, "Cannot create the upload");
        return;
    }
    // No chunk will arrive for an empty file, so it is created here; otherwise linking or reading
    // it later would fail.
    for (const auto &f : upload.files) {
        if (f.size == 0)
            util::writeFileAtomically(call.context.uploadFilePath(upload.id, f.fileId), std::string(), 0600);
    }
    // Recorded only after the directory exists, because uploadChunk creates files in it for any
    // upload the storage knows.
    call.context.storage().createUpload(upload);
    call.context.setCurrentUpload(call.session.token, upload.id);
    call.answer(upload.id);
}

// Where the chunk's fields come before its bytes, the file it belongs to is
// known while they arrive: its missing bytes, if it is the caller's and not
// finished yet.
std::optional<int64_t> namedFileRemainder(Call &call, const std::map<std::string, std::string> &fields)
{
    // No value means that the fields are missing, malformed, not the caller's or already finished,
    // and the caller then keeps its wider limit. The figure is read without the file lock, so it
    // only bounds the streaming; uploadChunk checks again under the lock.
    const auto uploadId = fields.find("upload_id");
    const auto fileId = fields.find("file_id");
    if (uploadId == fields.end() || fileId == fields.end() || !isUploadId(uploadId->second))
        return std::nullopt;
    const auto id = util::parseInt(fileId->second);
    Storage &storage = call.context.storage();
    const auto owner = id ? storage.uploadOwner(uploadId->second) : std::nullopt;
    const auto file = owner && *owner == call.session.userId ? storage.uploadFile(uploadId->second, *id) : std::nullopt;
    if (!file || file->finished())
        return std::nullopt;
    return file->size - file->uploadedBytes;
}

// Works in three stages: stream the body into a temporary file, check the fields, then append to
// the stored file under its lock. The stored file and its record stay untouched until the last
// stage, so every earlier return refuses the chunk without leaving a trace in them.
void uploadChunk(Call &call)
{
    const std::string boundary = MultipartParser::boundaryOf(call.contentType());
    if (boundary.empty()) {
        call.skipBody();
        call.fail(errors::badParameter, "Expected a multipart/form-data body");
        return;
    }
    // The client names the chunk's file only after its bytes: until then the
    // chunk may be as long as the longest rest of a file the caller is
    // uploading, and never longer than the cap.
    const int64_t allowed = std::min<int64_t>(static_cast<int64_t>(limits::chunkBytes),
                                              call.context.storage().largestRemainder(call.session.userId));
    // The declared length covers the multipart framing as well as the chunk, hence the added
    // overhead. With 1000 bytes missing at most, a body of 1000 plus the overhead still passes.
    const auto declared = call.declaredLength();
    if (declared && *declared > static_cast<uint64_t>(allowed) + limits::multipartOverheadBytes) {
        call.skipBody();
        // Above the fixed cap the request is wrong in itself. Below it, the client's view of the
        // remaining bytes is merely outdated, and "busy" tells it to read the state again.
        if (*declared > limits::chunkBytes + limits::multipartOverheadBytes)
            call.fail(errors::badParameter,
                      "A chunk may have at most " + std::to_string(limits::chunkBytes) + " bytes");
        else
            call.fail(errors::busy, "The chunk does not fit the remaining bytes of any file; read the upload state");
        return;
    }
    TemporaryPart part(call.context.incomingDir());
    if (!part.valid()) {
        call.fail(errors::internal, "Cannot receive the chunk");
        return;
    }
    util::Md5 digest;
    // Chunks of one file usually follow each other: go on with that file's
    // digest while the bytes pass, and use it if the guess was right.
    std::optional<std::pair<std::string, int64_t>> guess = call.context.lastChunkTarget(call.session.token);
    // Fed along with the chunk before its target is known. The result counts only if upload, file
    // and length are all confirmed further down.
    std::optional<ServerContext::RunningDigest> continued;
    if (guess)
        continued = call.context.runningDigest(guess->first, guess->second);
    // A body without a declared length is held to the same bound while it
    // streams.
    const int64_t unnamedLimit = allowed + static_cast<int64_t>(limits::multipartOverheadBytes);
    int64_t received = 0;
    int64_t chunkLimit = unnamedLimit;
    bool tooLong = false;
    bool inChunk = false;
    int chunkParts = 0;
    size_t parts = 0;
    std::string field;
    std::string value;
    std::map<std::string, std::string> fields;
    MultipartParser parser(
        boundary,
        [&](const MultipartParser::Part &p) {
            // Returning false stops the parser. The count has then reached 17, which the error
            // message below uses to name the reason.
            if (++parts > maxParts)
                return false;
            inChunk = p.name == "chunk";
            chunkParts += inChunk ? 1 : 0;
            field = p.name;
            value.clear();
            // Narrows the limit if upload_id and file_id came before the chunk. With 200 bytes
            // missing from that file, the 201st byte is refused as it arrives instead of after the
            // whole chunk was received.
            if (inChunk)
                chunkLimit = namedFileRemainder(call, fields).value_or(unnamedLimit);
            return chunkParts <= 1;
        },
        [&](const char *data, size_t size) {
            if (!inChunk) {
                value.append(data, size);
                return value.size() <= maxFieldBytes;
            }
            // Checked before the block reaches the digests or the disk, so a block that crosses
            // the limit is refused as a whole.
            if (received + static_cast<int64_t>(size) > chunkLimit) {
                tooLong = true;
                return false;
            }
            digest.update(data, size);
            if (continued)
                continued->digest->update(data, size);
            received += static_cast<int64_t>(size);
            return part.write(data, size);
        },
        [&] {
            // Values are decoded once their part is complete, since an escape may be split between
            // two blocks. A repeated name replaces the earlier value.
            if (!inChunk)
                fields[field] = util::percentDecode(value, false);
            inChunk = false;
            return true;
        });
    // The flush runs only after the whole body was read; without it the last buffered bytes would
    // not be in the temporary file when it is copied.
    const bool read
        = call.readBody([&](const char *data, size_t size) { return parser.feed(data, size); }) && part.flush();
    // Has to come first: stopping the parser for this reason also makes the read fail, and the
    // later checks would give a misleading answer.
    if (tooLong) {
        call.fail(errors::busy, "The chunk does not fit the remaining bytes of its file; read the upload state");
        return;
    }
    if (!read && parser.error().empty()) {
        // Part of the body may still be unread on the connection, where it could be mistaken for
        // the start of the next request.
        call.closeAfterAnswer();
        call.fail(errors::badParameter, "The chunk did not arrive completely");
        return;
    }
    if (!parser.error().empty() || !parser.finished()) {
        call.closeAfterAnswer();
        call.fail(errors::badParameter,
                  "Malformed multipart body: "
                      + (parts > maxParts             ? "more than " + std::to_string(maxParts) + " parts"
                             : parser.error().empty() ? "no closing delimiter"
                                                      : parser.error()));
        return;
    }
    if (chunkParts == 0) {
        call.fail(errors::badParameter, "Part chunk is missing");
        return;
    }
    // Names are checked as well as values. This precedes ownsUpload, which quotes the upload id in
    // its error text.
    for (const auto &f : fields) {
        if (!util::isValidText(f.first) || !util::isValidText(f.second)) {
            call.fail(errors::badParameter, "A field of the chunk is not valid UTF-8 text");
            return;
        }
    }
    for (const char *name : { "upload_id", "file_id", "chunk_md5", "chunk_size", "chunk_id" }) {
        if (!fields.count(name)) {
            call.fail(errors::badParameter, std::string("Parameter ") + name + " is missing");
            return;
        }
    }
    // chunk_id only has to be a number. Where the chunk goes and which number it gets follow from
    // the stored record, not from the client's count.
    const auto fileId = util::parseInt(fields["file_id"]);
    const auto chunkSize = util::parseInt(fields["chunk_size"]);
    if (!fileId || !chunkSize || !util::parseInt(fields["chunk_id"])) {
        call.fail(errors::badParameter, "Parameters file_id, chunk_size and chunk_id must be numbers");
        return;
    }
    const std::string uploadId = fields["upload_id"];
    if (!ownsUpload(call, uploadId))
        return;
    // Remembered before the chunk is accepted: deleteFiles falls back on the current upload, and
    // the next chunk takes the last target as its guess for the running digest.
    call.context.setCurrentUpload(call.session.token, uploadId);
    call.context.setLastChunkTarget(call.session.token, uploadId, *fileId);
    if (!call.context.storage().uploadFile(uploadId, *fileId)) {
        call.fail(errors::notFound, "File " + std::to_string(*fileId) + " is not part of the upload");
        return;
    }

    // Serializes everything that touches this file's bytes and progress. The lock object is
    // declared before the guard and so is destroyed only after the mutex has been released.
    const auto lock = call.context.fileLock(uploadId, *fileId);
    std::lock_guard<std::mutex> guard(*lock);
    // Read again under the lock: another request may have changed the file.
    const auto stored = call.context.storage().uploadFile(uploadId, *fileId);
    if (!stored) {
        call.fail(errors::notFound, "File " + std::to_string(*fileId) + " is not part of the upload");
        return;
    }
    // Changes are made to this copy and saved by updateUploadFile at the end; a return before that
    // leaves the recorded progress as it was.
    UploadFile file = *stored;
    if (file.finished()) {
        call.fail(errors::fileAlreadyUploaded, "File " + file.name + " is already uploaded");
        return;
    }
    if (*chunkSize != received) {
        call.fail(errors::badParameter,
                  "chunk_size " + std::to_string(*chunkSize) + " does not match the " + std::to_string(received)
                      + " bytes received");
        return;
    }
    // The digest of the whole file so far, if it could be followed.
    std::shared_ptr<util::Md5> fileDigest;
    // For the first chunk, its own digest is also that of the file so far. Later, the continued
    // digest fits only if it covered exactly the stored bytes: one over 1000 bytes, fed with a
    // chunk of 500, now covers 1500. In all other cases the pointer stays null and the file is
    // read at the end.
    if (file.uploadedBytes == 0)
        fileDigest = std::make_shared<util::Md5>(digest);
    else if (continued && guess->first == uploadId && guess->second == *fileId
             && continued->length == file.uploadedBytes)
        fileDigest = continued->digest;
    if (util::toLower(fields["chunk_md5"]) != digest.hex()) {
        call.fail(errors::chunkChecksum, "Checksum of the chunk does not match its data");
        return;
    }
    // An empty chunk would raise the chunk count without bringing the file closer to its end.
    if (received == 0) {
        call.fail(errors::badParameter, "The chunk is empty");
        return;
    }
    // Decided on the record read under the lock. With size 1000 and 800 bytes stored, a chunk of
    // 300 would reach 1100 and is refused, naming the 200 that remain.
    if (file.uploadedBytes + received > file.size) {
        // The client is out of step with what is stored (an answer got lost
        // and a chunk came twice); "busy" makes it read the state again.
        call.fail(errors::busy,
                  "The chunk does not fit the file's remaining " + std::to_string(file.size - file.uploadedBytes)
                      + " bytes; read the upload state");
        return;
    }

    const std::string path = call.context.uploadFilePath(uploadId, *fileId);
    call.context.setNowStoring(uploadId, *fileId, file.chunks + 1);
    // Clears the mark on every way out, including exceptions, so getState does not go on reporting
    // a chunk that is no longer being stored. Declared after the guard, it is destroyed while the
    // file is still locked.
    struct Done
    {
        ServerContext &context;
        const std::string &uploadId;
        int64_t fileId;
        ~Done() { context.clearNowStoring(uploadId, fileId); }
    } done { call.context, uploadId, *fileId };

    {
        // Opened without O_TRUNC because the earlier chunks must stay. The chunk goes to the
        // recorded end of the file, and ftruncate cuts off whatever an interrupted attempt left
        // beyond it. The inner scope closes the descriptor before the file is read again.
        FileDescriptor target(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const bool ok = target.get() >= 0 && copyInto(part.fd(), target.get(), file.uploadedBytes, received)
            && ::ftruncate(target.get(), file.uploadedBytes + received) == 0;
        if (!ok) {
            // Puts the file back to its recorded length, so the same chunk can be sent again.
            if (target.get() >= 0 && ::ftruncate(target.get(), file.uploadedBytes) != 0)
                call.context.log("cannot restore " + path);
            call.fail(errors::internal, "Cannot store the chunk");
            return;
        }
    }
    // Damages the first byte of this chunk after its checksum was accepted. The followed digest
    // describes the undamaged bytes, so it is discarded; the final digest is then computed from
    // the disk and reveals the damage.
    if (call.fault && call.fault->kind == "corrupt") {
        flipByte(path, file.uploadedBytes);
        fileDigest.reset();
    }
    file.uploadedBytes += received;
    file.chunks += 1;
    // The length has changed, so the kept digest no longer matches the file. It is replaced below
    // only if the file goes on and its digest could be followed.
    call.context.dropRunningDigest(uploadId, *fileId);
    if (file.finished()) {
        // A digest that differs from the announced one is no error here; it is recorded, and
        // readyUpload reports it later. An unreadable file throws before the record is updated.
        const auto whole = fileDigest ? std::optional<std::string>(fileDigest->hex()) : util::md5OfFile(path);
        if (!whole)
            throw std::runtime_error("cannot read " + path);
        file.calculatedMd5 = *whole;
    } else if (fileDigest) {
        call.context.setRunningDigest(uploadId, *fileId, { fileDigest, file.uploadedBytes });
    }
    // Comes after the bytes are in the file. If the server stops in between, the file is longer
    // than its record says, and the next chunk overwrites that excess; the other order could
    // record bytes that were not stored.
    call.context.storage().updateUploadFile(uploadId, file);
    call.answer(element("uploaded_bytes", file.uploadedBytes) + element("last_stored_chunk", file.chunks));
}

void getState(Call &call)
{
    const auto uploadId = call.params.get("upload_id");
    if (!uploadId) {
        call.fail(errors::badParameter, "Parameter upload_id is missing");
        return;
    }
    if (!ownsUpload(call, *uploadId))
        return;
    call.context.setCurrentUpload(call.session.token, *uploadId);

    std::string &data = Call::dataBuffer();
    data += element("upload_id", *uploadId);
    // Read in one go: no chunk is stored halfway through the answer.
    const bool found = call.context.storage().readUpload(*uploadId, [&](const Upload &upload) {
        std::map<int64_t, int64_t> storing = call.context.nowStoring(upload.id);
        // A fault may claim that a chunk is being stored right now.
        if (call.fault && call.fault->kind == "now_storing") {
            // With file_id among the options that file is marked, otherwise the first unfinished
            // one. Without a chunk option it gets the number after the last stored chunk, so a
            // file with 4 chunks shows 5.
            const json::Value &o = call.fault->options;
            for (const auto &f : upload.files) {
                if (o.has("file_id") ? f.fileId == o["file_id"].asInt() : !f.finished()) {
                    storing[f.fileId] = o["chunk"].asInt(f.chunks + 1);
                    break;
                }
            }
        }
        if (upload.files.empty()) {
            data += "<files/>";
            return;
        }
        // About what the tags and figures of one file take.
        data.reserve(data.size() + 384 * upload.files.size());
        // Reserving once beforehand avoids repeated growth of the text: for 1000 files, 384000
        // bytes are set aside.
        data += "<files>";
        for (const auto &f : upload.files) {
            const auto now = storing.find(f.fileId);
            data += "<Uploaded_File>";
            appendElement(data, "file_id", f.fileId);
            appendElement(data, "name", f.name);
            appendElement(data, "size", f.size);
            appendElement(data, "uploaded_bytes", f.uploadedBytes);
            appendElement(data, "md5", f.md5);
            appendElement(data, "calculated_md5", f.calculatedMd5);
            appendElement(data, "is_finished", f.finished() ? 1 : 0);
            appendElement(data, "last_stored_chunk", f.chunks);
            // Left empty when no chunk of the file is being stored; otherwise it holds the number
            // that chunk will get.
            appendElement(data, "now_storing", now != storing.end() ? std::to_string(now->second) : std::string());
            data += "</Uploaded_File>";
        }
        data += "</files>";
    });
    // The upload may have been disposed of since ownsUpload looked at it.
    if (!found) {
        call.fail(errors::notFound, "Upload " + *uploadId + " is not found");
        return;
    }
    call.answer(data);
}

// Resets files to their state before the first chunk, so that they can be uploaded again. The
// upload and its list of files remain.
void deleteFiles(Call &call)
{
    // The client names only the files; the upload is the one this session
    // worked on last, unless the request says otherwise.
    std::optional<std::string> uploadId = call.params.get("upload_id");
    if (!uploadId)
        uploadId = call.context.currentUpload(call.session.token);
    if (!uploadId) {
        call.fail(errors::notFound, "There is no upload to delete files from");
        return;
    }
    const auto upload = ownUpload(call, *uploadId);
    if (!upload)
        return;
    // All ids are collected and checked before the first file is touched, so one unknown id
    // refuses the request without deleting anything.
    std::vector<int64_t> ids;
    for (const auto &param : call.params.all()) {
        // The text between the brackets is ignored; the file id is the parameter's value. A
        // repeated id resets the same file twice.
        if (param.first.compare(0, 9, "file_ids[") != 0)
            continue;
        const auto id = util::parseInt(param.second);
        if (!id || !upload->file(*id)) {
            call.fail(errors::notFound, "File " + param.second + " is not part of the upload");
            return;
        }
        ids.push_back(*id);
    }
    if (ids.empty()) {
        call.fail(errors::badParameter, "Parameter file_ids is missing");
        return;
    }
    for (const int64_t id : ids) {
        const auto lock = call.context.fileLock(upload->id, id);
        std::lock_guard<std::mutex> guard(*lock);
        // This copy was made before the lock was taken, but its progress is overwritten below;
        // what is kept from it is the name, size and announced digest given at init.
        UploadFile file = *upload->file(id);
        call.context.dropRunningDigest(upload->id, id);
        // Unlinked, not truncated: a delivery or placed file may share the bytes.
        const std::string path = call.context.uploadFilePath(upload->id, id);
        ::unlink(path.c_str());
        file.uploadedBytes = 0;
        file.chunks = 0;
        file.calculatedMd5.clear();
        // An empty file will receive no chunk to recreate it, so it is restored at once in the
        // form init gave it.
        if (file.size == 0) {
            util::writeFileAtomically(path, std::string(), 0600);
            file.calculatedMd5 = emptyMd5;
        }
        call.context.storage().updateUploadFile(upload->id, file);
    }
    call.answer(std::string());
}

// Only marks the upload in the storage; whether it is complete and matches its digests is settled
// by readyUpload, which has already answered the call if not.
void finalize(Call &call)
{
    const auto upload = readyUpload(call);
    if (!upload)
        return;
    call.context.storage().setUploadFinalized(upload->id);
    call.answer(element("upload_id", upload->id));
}

void dispose(Call &call)
{
    const auto uploadId = call.params.get("upload_id");
    if (!uploadId) {
        call.fail(errors::badParameter, "Parameter upload_id is missing");
        return;
    }
    const auto upload = ownUpload(call, *uploadId);
    if (!upload)
        return;
    // Taking each file's lock waits for a chunk that is just being stored there. Unlinking removes
    // only this name, so files hard-linked by linkStoredFile keep their bytes.
    for (const auto &f : upload->files) {
        const auto lock = call.context.fileLock(upload->id, f.fileId);
        std::lock_guard<std::mutex> guard(*lock);
        call.context.dropRunningDigest(upload->id, f.fileId);
        ::unlink(call.context.uploadFilePath(upload->id, f.fileId).c_str());
    }
    ::rmdir(call.context.uploadDir(upload->id).c_str());
    // The record goes last: while files are being removed, the upload can still be found and a
    // failed request can be repeated.
    call.context.storage().deleteUpload(upload->id);
    call.answer(std::string());
}

} // namespace

// Hands out the upload only if every file is complete and matches its announced digest; otherwise
// the first file that does not decides the error. An upload without files passes. On failure the
// call is already answered, so callers just return.
std::optional<Upload> readyUpload(Call &call)
{
    const auto uploadId = call.params.get("upload_id");
    if (!uploadId) {
        call.fail(errors::badParameter, "Parameter upload_id is missing");
        return std::nullopt;
    }
    auto upload = ownUpload(call, *uploadId);
    if (!upload)
        return std::nullopt;
    for (const auto &f : upload->files) {
        if (!f.finished()) {
            call.fail(errors::uploadIncomplete, "File " + f.name + " is not completely uploaded");
            return std::nullopt;
        }
        // Completeness was tested above, so a failure here can only mean differing digests. That
        // keeps "send more chunks" and "the data is wrong" apart for the client.
        if (!f.intact()) {
            call.fail(errors::fileChecksum, "Checksum of file " + f.name + " does not match the uploaded data");
            return std::nullopt;
        }
    }
    return upload;
}

bool linkStoredFile(const std::string &from, const std::string &to)
{
    ::unlink(to.c_str());
    // A hard link shares the stored bytes at no cost and survives the removal of the upload's own
    // name. The old target is removed first because link refuses an existing name. Where linking
    // fails, for example across file systems, the content is copied through memory instead.
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    const auto content = util::readFile(from);
    return content && util::writeFileAtomically(to, *content, 0600);
}

// Flips the byte in the middle of what is stored: with 1001 bytes, the one at offset 500. The
// length stays the same, so the recorded progress remains valid. The error pointer must not be
// null, since it is written without a check.
bool corruptStoredFile(ServerContext &context, const std::string &uploadId, int64_t fileId, std::string *error)
{
    const auto lock = context.fileLock(uploadId, fileId);
    std::lock_guard<std::mutex> guard(*lock);
    const auto stored = isUploadId(uploadId) ? context.storage().uploadFile(uploadId, fileId) : std::nullopt;
    if (!stored) {
        *error = "no such file";
        return false;
    }
    UploadFile file = *stored;
    // The running digest describes the bytes before the change. Without it, the last chunk makes
    // uploadChunk read the whole file, so the damage shows in the final digest.
    context.dropRunningDigest(uploadId, fileId);
    const std::string path = context.uploadFilePath(uploadId, fileId);
    if (file.uploadedBytes == 0 || !flipByte(path, file.uploadedBytes / 2)) {
        *error = "the file has no stored bytes";
        return false;
    }
    // A finished file gets no further chunk that would compute its digest, so it is renewed here.
    // For an unfinished one nothing in the record changes.
    if (file.finished()) {
        file.calculatedMd5 = util::md5OfFile(path).value_or(std::string());
        context.storage().updateUploadFile(uploadId, file);
    }
    return true;
}

// The body kind must suit the handler: uploadChunk reads its body itself and is therefore
// registered as streamed, while the other POST handlers expect their form fields in call.params.
void registerUploadHandlers(GuardedServer &server, ServerContext &context)
{
    const std::string base = "/client/call_api/uploader/";
    addRoute(server, context, "POST", base + "init.xml", "uploader/init", Body::Form, true, init);
    addRoute(server, context, "POST", base + "upload.xml", "uploader/upload", Body::Streamed, true, uploadChunk);
    addRoute(server, context, "GET", base + "get_state.xml", "uploader/get_state", Body::None, true, getState);
    addRoute(server, context, "POST", base + "delete_files.xml", "uploader/delete_files", Body::Form, true,
             deleteFiles);
    addRoute(server, context, "POST", base + "finalize.xml", "uploader/finalize", Body::Form, true, finalize);
    addRoute(server, context, "POST", base + "dispose.xml", "uploader/dispose", Body::Form, true, dispose);
}
