// One API request on its way through the server: counts it, applies a fault
// armed for its endpoint, reads the body (form fields, or streamed by the
// handler), checks the session cookie, runs the handler and writes the XML
// answer envelope. The handlers of every endpoint are plain functions of a
// Call.
#pragma once

#include "servercontext.h"
#include "util.h"

#include <functional>
#include <optional>
#include <string>

namespace httplib {
struct Request;
struct Response;
class ContentReader;
} // namespace httplib
class GuardedServer;

// Error codes of the answers. 14, 1518 and 1521 are the ones the client
// acts on; the others only need to be distinct and stable.
namespace errors {
constexpr int alreadyPlaced = 14;
constexpr int internal = 1000;
constexpr int wrongCredentials = 1001;
constexpr int notLoggedIn = 1002;
constexpr int badParameter = 1003;
constexpr int notFound = 1004;
constexpr int notAllowed = 1005;
constexpr int fileAlreadyUploaded = 1518;
constexpr int chunkChecksum = 1520;
constexpr int busy = 1521;
constexpr int uploadIncomplete = 1522;
constexpr int fileChecksum = 1524;
constexpr int noSpace = 1525;
constexpr int noProtection = 1526;
constexpr int sendsExhausted = 1527;
constexpr int tooLarge = 1528;
} // namespace errors

// How much a request may send, checked before its body is read.
namespace limits {
constexpr uint64_t loginFormBytes = 16 * 1024;
constexpr uint64_t formBytes = 2 * 1024 * 1024;
constexpr size_t formFields = 20000;
// Chunks are 4 MiB unless the client is told otherwise; larger ones are
// refused whatever the file.
constexpr uint64_t chunkBytes = 64 * 1024 * 1024;
// Part headers and the five small fields around a chunk.
constexpr uint64_t multipartOverheadBytes = 64 * 1024;
// A refused body up to this size is still read, so that the connection
// stays usable; a larger one closes it.
constexpr uint64_t drainBytes = 64 * 1024;
} // namespace limits

extern const char sessionCookie[];

struct Session
{
    int64_t userId = 0;
    std::string token;
};

enum class Body { None, Form, Streamed };

class Call final
{
public:
    // maxBody: the most body bytes the endpoint reads.
    Call(ServerContext &context, const httplib::Request &request, httplib::Response &response,
         const httplib::ContentReader *reader, std::string endpoint, uint64_t maxBody);

    ServerContext &context;
    const httplib::Request &request;
    httplib::Response &response;
    const std::string endpoint;
    std::optional<Fault> fault;
    Session session;
    util::Params params;

    // Reads the rest of the body into the sink (counted per endpoint); false
    // when the connection failed, the sink refused or the body went beyond
    // the endpoint's limit. The connection then closes after the answer.
    bool readBody(const std::function<bool(const char *, size_t)> &sink);
    void drain();
    // For a request refused before its body was read.
    void skipBody();
    // The body length the request declares; nothing for a chunked one.
    std::optional<uint64_t> declaredLength() const;
    void closeAfterAnswer();
    // The content type as the client sent it.
    const std::string &contentType() const { return m_contentType; }

    void answer(const std::string &dataXml);
    // An empty string, kept by the connection's thread, for a large data
    // element; valid until the next call on this thread.
    static std::string &dataBuffer();
    void answerCheck(bool accepted, const std::string &message);
    void fail(int code, const std::string &message);

    // Runs the call and compresses its answer when the client takes that.
    void run(Body body, bool needsSession, const std::function<void(Call &)> &handler);

    // Cuts the connection under the client's feet once afterBytes of the
    // body have arrived.
    void dropConnection(uint64_t afterBytes);

private:
    void runHandler(Body body, bool needsSession, const std::function<void(Call &)> &handler);
    void compressAnswer();
    bool faultReplacesAnswer() const;
    void writeFaultAnswer();
    bool readForm();
    bool checkText();

    const httplib::ContentReader *m_reader;
    uint64_t m_maxBody;
    std::string m_contentType;
    bool m_bodyConsumed = false;
    bool m_countBytes = true;
};

using CallHandler = std::function<void(Call &)>;

void addRoute(GuardedServer &server, ServerContext &context, const std::string &method, const std::string &path,
              const std::string &endpoint, Body body, bool needsSession, CallHandler handler);

// XML pieces of answers.
std::string element(const std::string &name, const std::string &text);
std::string element(const std::string &name, int64_t value);
// The same, appended: long answers are built without a string per piece.
void appendElement(std::string &out, const char *name, const std::string &text);
void appendElement(std::string &out, const char *name, int64_t value);
