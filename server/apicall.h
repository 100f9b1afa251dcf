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
class Server;
struct Request;
struct Response;
class ContentReader;
} // namespace httplib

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
    Call(ServerContext &context, const httplib::Request &request, httplib::Response &response,
         const httplib::ContentReader *reader, std::string endpoint);

    ServerContext &context;
    const httplib::Request &request;
    httplib::Response &response;
    const std::string endpoint;
    std::optional<Fault> fault;
    Session session;
    util::Params params;

    // Reads the rest of the body into the sink (counted per endpoint); false
    // when the connection failed or the sink refused.
    bool readBody(const std::function<bool(const char *, size_t)> &sink);
    void drain();
    // The content type as the client sent it.
    const std::string &contentType() const { return m_contentType; }

    void answer(const std::string &dataXml);
    void answerCheck(bool accepted, const std::string &message);
    void fail(int code, const std::string &message);

    void run(Body body, bool needsSession, const std::function<void(Call &)> &handler);

    // Cuts the connection under the client's feet once afterBytes of the
    // body have arrived.
    void dropConnection(uint64_t afterBytes);

private:
    bool faultReplacesAnswer() const;
    void writeFaultAnswer();
    int sendCutAnswer();

    const httplib::ContentReader *m_reader;
    std::string m_contentType;
    bool m_bodyConsumed = false;
    bool m_countBytes = true;
};

using CallHandler = std::function<void(Call &)>;

void addRoute(httplib::Server &server, ServerContext &context, const std::string &method, const std::string &path,
              const std::string &endpoint, Body body, bool needsSession, CallHandler handler);

// XML pieces of answers.
std::string element(const std::string &name, const std::string &text);
std::string element(const std::string &name, int64_t value);
