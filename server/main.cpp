// mirabold-server: the local stand-in for the service. Serves the API over
// HTTPS with a certificate of its own CA, answers the plain-HTTP connection
// test, and keeps its state in the data directory. See README.md
// ("mirabold-server, the local service").
#include "apicall.h"
#include "apihandlers.h"
#include "certificates.h"
#include "guardedserver.h"
#include "servercontext.h"
#include "testcontrol.h"
#include "uploadhandlers.h"
#include "util.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace {

const char usage[] = R"(Usage: mirabold-server --data-dir DIR [options]

  --data-dir DIR          state, stored files and certificates (created if missing)
  --host HOST             address to listen on (default 127.0.0.1)
  --https-port N          API and web page port (0 picks a free one; default 0)
  --http-port N           plain-HTTP connection test port (0 picks a free one; default 0)
  --ready-file FILE       written once listening: {"https_port":N,"http_port":N,"ca_file":"..."}
  --account EMAIL:PASSWORD  create the account or set its password (repeatable)
  --test-control          enable the /control endpoints (loopback only)
  --verbose               log every request (method, path, status) to standard error
)";

bool parsePort(const char *text, int *port)
{
    const auto value = util::parseInt(text);
    if (!value || *value < 0 || *value > 65535)
        return false;
    *port = static_cast<int>(*value);
    return true;
}

bool parseOptions(int argc, char **argv, ServerOptions *options, std::string *error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char **out) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        if (arg == "--data-dir") {
            if (!value(&v))
                return false;
            options->dataDir = v;
        } else if (arg == "--host") {
            if (!value(&v))
                return false;
            options->host = v;
        } else if (arg == "--https-port" || arg == "--http-port") {
            if (!value(&v))
                return false;
            if (!parsePort(v, arg == "--https-port" ? &options->httpsPort : &options->httpPort)) {
                *error = arg + " needs a port number";
                return false;
            }
        } else if (arg == "--ready-file") {
            if (!value(&v))
                return false;
            options->readyFile = v;
        } else if (arg == "--account") {
            if (!value(&v))
                return false;
            const std::string account = v;
            const size_t colon = account.find(':');
            if (colon == std::string::npos || !util::isValidEmail(account.substr(0, colon))
                || colon + 1 == account.size()) {
                *error = "--account needs EMAIL:PASSWORD with a valid address and a password";
                return false;
            }
            options->accounts.emplace_back(account.substr(0, colon), account.substr(colon + 1));
        } else if (arg == "--test-control") {
            options->testControl = true;
        } else if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (options->dataDir.empty()) {
        *error = "--data-dir is required";
        return false;
    }
    while (options->dataDir.size() > 1 && options->dataDir.back() == '/')
        options->dataDir.pop_back();
    return true;
}

void configure(GuardedServer &server, ServerContext &context)
{
    // Without it every chunk answer waits for a delayed acknowledgement.
    server.set_tcp_nodelay(true);
    // A kept connection may carry any number of chunks; idle, it ends soon.
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(10);
    // Per read or write of a body or an answer; a request head has its own,
    // shorter bound (ConnectionLimits).
    server.set_read_timeout(20);
    server.set_write_timeout(20);
    // Routes check bodies against their own limits before reading; this is
    // the bound should one not.
    server.set_payload_max_length(limits::chunkBytes + limits::multipartOverheadBytes);
    server.set_exception_handler([&context](const httplib::Request &req, httplib::Response &res, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            context.log(req.path + ": " + x.what());
        } catch (...) {
            context.log(req.path + ": unknown failure");
        }
        res.status = 500;
    });
    if (context.options().verbose) {
        server.set_logger([&context](const httplib::Request &req, const httplib::Response &res) {
            context.log(req.method + " " + req.path + " " + std::to_string(res.status));
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    ServerOptions options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "mirabold-server: %s\n\n%s", error.c_str(), usage);
        return 2;
    }

    // Blocks this large come from the system and go back to it when freed.
    // Left to itself, the allocator raises the bound to the largest block
    // freed so far, and a request's megabytes stay resident after it.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Both ports may hold their most connections at once, with files open
    // beside them; the usual soft limit of 1024 descriptors is too tight.
    rlimit files {};
    constexpr rlim_t wantedFiles = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < std::min(wantedFiles, files.rlim_max)) {
        files.rlim_cur = std::min(wantedFiles, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    // Signals are taken by one thread with sigwait; every other thread
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ::mkdir(options.dataDir.c_str(), 0700);
    ServerContext context(options);
    if (!context.prepareDirectories(&error) || !context.storage().open(&error)) {
        context.log(error);
        return 1;
    }
    CertificatePaths certificates;
    if (!ensureCertificates(options.dataDir, options.host, &certificates, &error)) {
        context.log(error);
        return 1;
    }
    for (const auto &account : options.accounts)
        context.storage().upsertAccount(account.first, account.second);

    GuardedServer https;
    GuardedServer http;
    if (!https.useCertificate(certificates.certificateFile, certificates.keyFile, &error)) {
        context.log(error);
        return 1;
    }
    configure(https, context);
    configure(http, context);
    registerApiHandlers(https, context);
    registerUploadHandlers(https, context);
    if (options.testControl)
        registerTestControl(https, context);
    registerTouchHandlers(http, context);

    int httpsPort = options.httpsPort;
    int httpPort = options.httpPort;
    if (!https.bind(options.host, &httpsPort) || !http.bind(options.host, &httpPort)) {
        context.log("cannot listen on " + options.host + " (ports " + std::to_string(options.httpsPort) + ", "
                    + std::to_string(options.httpPort) + ")");
        return 1;
    }

    if (!options.readyFile.empty()) {
        json::Value ready = json::Value::object();
        ready.set("https_port", httpsPort);
        ready.set("http_port", httpPort);
        ready.set("ca_file", certificates.caFile);
        if (!util::writeFileAtomically(options.readyFile, ready.dump() + "\n")) {
            context.log("cannot write " + options.readyFile);
            return 1;
        }
    }
    context.log("listening on https://" + options.host + ":" + std::to_string(httpsPort) + "/ and http://"
                + options.host + ":" + std::to_string(httpPort) + "/");

    std::thread signalThread([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        context.requestStop();
        https.stopServing();
        http.stopServing();
    });
    std::thread httpThread([&] { http.serve(); });
    https.serve();
    // Either server may have ended on its own; make sure both are down and
    // the signal thread wakes up.
    http.stopServing();
    httpThread.join();
    if (!context.stopping())
        ::kill(::getpid(), SIGTERM);
    signalThread.join();
    return 0;
}
