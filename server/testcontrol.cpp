/*
 * Serves JSON routes under /control that show and change what the server holds. Each route is
 * registered through add, whose wrapper admits loopback callers, turns the body into a JSON object
 * and converts exceptions into error answers, so the handlers deal with their own fields only. The
 * reading routes put database records beside digests computed from the files on disk, which makes
 * a difference between the two visible. The changing routes act through the context's storage,
 * statistics and fault registry, or through corruptStoredFile. The handlers keep a reference to
 * the context, so it must outlive the server that runs them.
 */
#include "testcontrol.h"

#include "guardedserver.h"
#include "servercontext.h"
#include "uploadhandlers.h"
#include "util.h"

#include <httplib.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

bool fromLoopback(const httplib::Request &req)
{
    const std::string &a = req.remote_addr;
    return a.compare(0, 4, "127.") == 0 || a == "::1" || a.compare(0, 11, "::ffff:127.") == 0;
}

void reply(httplib::Response &res, int status, const json::Value &body)
{
    res.status = status;
    res.set_content(body.dump() + "\n", "application/json");
}

void replyError(httplib::Response &res, int status, const std::string &message)
{
    json::Value body = json::Value::object();
    body.set("error", message);
    reply(res, status, body);
}

json::Value okBody()
{
    json::Value body = json::Value::object();
    body.set("ok", true);
    return body;
}

// Endpoint names are the API path without prefix and suffix
// ("uploader/upload"); a full path is accepted too.
std::string endpointName(std::string name)
{
    // For example, /client/call_api/uploader/upload.xml loses its prefix and then its suffix and
    // becomes uploader/upload, the form under which the upload handlers register their routes.
    const std::string prefix = "/client/call_api/";
    if (name.compare(0, prefix.size(), prefix) == 0)
        name = name.substr(prefix.size());
    // The login path lies outside the API prefix, so it needs its own mapping.
    if (name == "/client/login")
        name = "login";
    // The length test keeps size() - 4 from wrapping around on short names and leaves a bare
    // ".xml" as it is.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
        name.resize(name.size() - 4);
    return name;
}

// Sets the recorded figures of each file beside what is on disk: stored_size and stored_md5 come
// from the file itself, the rest from the given record. Every existing file is read in full for
// its digest, so the cost grows with the stored bytes.
json::Value uploadJson(ServerContext &context, const Upload &upload)
{
    json::Value files = json::Value::array();
    for (const auto &f : upload.files) {
        const std::string path = context.uploadFilePath(upload.id, f.fileId);
        struct stat st
        {
        };
        const bool exists = ::stat(path.c_str(), &st) == 0;
        json::Value item = json::Value::object();
        item.set("file_id", f.fileId);
        item.set("name", f.name);
        item.set("size", f.size);
        item.set("md5", f.md5);
        item.set("uploaded_bytes", f.uploadedBytes);
        item.set("last_stored_chunk", f.chunks);
        item.set("calculated_md5", f.calculatedMd5);
        item.set("is_finished", f.finished());
        // A file without any stored chunk may not exist yet; it is shown with size 0 and an empty
        // digest instead of failing the whole answer.
        item.set("stored_size", exists ? static_cast<int64_t>(st.st_size) : int64_t(0));
        item.set("stored_md5", exists ? util::md5OfFile(path).value_or(std::string()) : std::string());
        item.set("path", path);
        files.push(item);
    }
    json::Value out = json::Value::object();
    out.set("upload_id", upload.id);
    out.set("owner_id", upload.ownerId);
    out.set("delivery_id", upload.deliveryId);
    out.set("placed", upload.placed);
    out.set("finalized", upload.finalized);
    out.set("files", files);
    return out;
}

using JsonHandler = std::function<void(const httplib::Request &, httplib::Response &, const json::Value &)>;

// Bodies are small JSON objects.
constexpr uint64_t maxBodyBytes = 1024 * 1024;

// The wrapper outlives this call, so it holds its own copy of the handler but only a reference to
// the context.
void add(GuardedServer &server, const std::string &method, const std::string &pattern, ServerContext &context,
         JsonHandler handler)
{
    auto wrapped = [&context, handler](const httplib::Request &req, httplib::Response &res) {
        if (!fromLoopback(req)) {
            replyError(res, 403, "test control answers loopback only");
            return;
        }
        // An empty body counts as an empty object, so routes that need no input can be called
        // without one. Arrays and bare values are refused, because handlers look up their fields
        // by key.
        json::Value body = json::Value::object();
        if (!req.body.empty()) {
            auto parsed = json::Value::parse(req.body);
            if (!parsed || !parsed->isObject()) {
                replyError(res, 400, "the body must be a JSON object");
                return;
            }
            body = *parsed;
        }
        // Storage reports SQLite failures by throwing; here they become a logged 500 answer, so
        // the handlers need no error handling of their own for them.
        try {
            handler(req, res, body);
        } catch (const std::exception &e) {
            context.log(std::string("control: ") + e.what());
            replyError(res, 500, e.what());
        }
    };
    if (method == "GET") {
        server.Get(pattern, wrapped);
    } else if (method == "POST") {
        // Of the three methods only POST routes declare a body allowance, here 1 MiB for this one
        // pattern.
        server.allowBody(method, pattern, maxBodyBytes);
        server.Post(pattern, wrapped);
    } else {
        // Any method name other than GET and POST ends up here and is registered as DELETE.
        server.Delete(pattern, wrapped);
    }
}

} // namespace

void registerTestControl(GuardedServer &server, ServerContext &context)
{
    add(server, "GET", "/control/deliveries", context, [&context](const auto &, auto &res, const auto &) {
        json::Value list = json::Value::array();
        for (const auto &d : context.storage().deliveries()) {
            json::Value recipients = json::Value::array();
            for (const auto &r : d.recipients)
                recipients.push(r);
            json::Value files = json::Value::array();
            for (const auto &f : d.files) {
                json::Value file = json::Value::object();
                file.set("file_id", f.fileId);
                file.set("name", f.name);
                file.set("size", f.size);
                file.set("md5", f.md5);
                file.set("description", f.description);
                // The digest is taken from the delivery's own file, not from the upload's. An
                // unreadable file shows as an empty string and the rest of the list is still
                // answered.
                file.set("stored_md5", util::md5OfFile(context.deliveryFilePath(d.id, f.fileId)).value_or(""));
                files.push(file);
            }
            const auto owner = context.storage().user(d.ownerId);
            json::Value item = json::Value::object();
            item.set("delivery_id", d.id);
            item.set("owner", owner ? owner->email : std::string());
            item.set("upload_id", d.uploadId);
            item.set("recipients_text", d.recipientsText);
            item.set("recipients", recipients);
            item.set("subject", d.subject);
            item.set("message", d.message);
            item.set("has_password", d.hasPassword);
            item.set("downloads_limit", d.downloadsLimit);
            item.set("expiration_limit", d.expirationLimit);
            item.set("created", d.created);
            item.set("files", files);
            list.push(item);
        }
        json::Value body = json::Value::object();
        body.set("deliveries", list);
        reply(res, 200, body);
    });

    add(server, "GET", "/control/uploads", context, [&context](const auto &, auto &res, const auto &) {
        json::Value list = json::Value::array();
        // Uses the rows as stored instead of the kept copies, so the answer shows what would
        // survive a restart.
        for (const auto &u : context.storage().storedUploads())
            list.push(uploadJson(context, u));
        json::Value body = json::Value::object();
        body.set("uploads", list);
        reply(res, 200, body);
    });

    // The id is the captured group. A path whose last part is not 32 lowercase hex digits does not
    // match this route, so the 404 below is about well-formed but unknown ids.
    add(server, "GET", "/control/uploads/([0-9a-f]{32})", context,
        [&context](const httplib::Request &req, auto &res, const auto &) {
            const auto upload = context.storage().storedUpload(req.matches[1]);
            if (!upload) {
                replyError(res, 404, "no such upload");
                return;
            }
            reply(res, 200, uploadJson(context, *upload));
        });

    add(server, "GET", "/control/placed", context, [&context](const auto &, auto &res, const auto &) {
        json::Value list = json::Value::array();
        for (const auto &p : context.storage().placedFiles()) {
            const auto owner = context.storage().user(p.ownerId);
            // The folder is looked up together with the owner; where either is not found, its name
            // or address is left empty and the entry is still listed.
            const auto folder = context.storage().folder(p.ownerId, p.folderId);
            json::Value item = json::Value::object();
            item.set("placed_id", p.id);
            item.set("owner", owner ? owner->email : std::string());
            item.set("folder_id", p.folderId);
            item.set("folder_name", folder ? folder->name : std::string());
            item.set("upload_id", p.uploadId);
            item.set("file_id", p.fileId);
            item.set("name", p.name);
            item.set("size", p.size);
            item.set("md5", p.md5);
            item.set("description", p.description);
            item.set("stored_md5", util::md5OfFile(context.placedFilePath(p.id)).value_or(""));
            list.push(item);
        }
        json::Value body = json::Value::object();
        body.set("placed", list);
        reply(res, 200, body);
    });

    add(server, "GET", "/control/stats", context,
        [&context](const auto &, auto &res, const auto &) { reply(res, 200, context.stats().dump()); });
    add(server, "POST", "/control/stats/reset", context, [&context](const auto &, auto &res, const auto &) {
        context.stats().reset();
        reply(res, 200, okBody());
    });

    add(server, "GET", "/control/faults", context, [&context](const auto &, auto &res, const auto &) {
        json::Value body = json::Value::object();
        body.set("faults", context.faults().list());
        reply(res, 200, body);
    });
    add(server, "DELETE", "/control/faults", context, [&context](const auto &, auto &res, const auto &) {
        context.faults().clear();
        reply(res, 200, okBody());
    });
    add(server, "POST", "/control/faults", context, [&context](const auto &, auto &res, const json::Value &body) {
        const std::string endpoint = endpointName(body["endpoint"].asString());
        const std::string kind = body["kind"].asString();
        const auto &kinds = FaultRegistry::kinds();
        // The kind must be one the registry lists, while the endpoint only has to be non-empty
        // after its prefix and suffix are removed.
        if (endpoint.empty() || std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
            replyError(res, 400, "needs an endpoint and a known kind");
            return;
        }
        Fault fault;
        fault.kind = kind;
        // A missing count means one, and zero or a negative count is raised to one, so an armed
        // fault applies at least once.
        fault.remaining = static_cast<int>(std::max<int64_t>(1, body["count"].asInt(1)));
        // Anything but an object is replaced by an empty one, so code that handles the fault can
        // query its options by key.
        fault.options = body["options"].isObject() ? body["options"] : json::Value::object();
        context.faults().arm(endpoint, fault);
        reply(res, 200, okBody());
    });

    add(server, "POST", "/control/versions", context, [&context](const auto &, auto &res, const json::Value &body) {
        if (!body["versions"].isArray()) {
            replyError(res, 400, "needs a versions array");
            return;
        }
        // Stores the whole request object as text, not just the array in it; whoever reads the
        // setting has to look up "versions" inside it again.
        context.storage().setSetting("versions", body.dump());
        reply(res, 200, okBody());
    });

    add(server, "POST", "/control/forget", context, [&context](const auto &, auto &res, const auto &) {
        context.forgetState();
        reply(res, 200, okBody());
    });

    add(server, "POST", "/control/corrupt", context, [&context](const auto &, auto &res, const json::Value &body) {
        std::string error;
        // A missing file_id becomes -1. The init handler numbers files from 0, so this finds no
        // file and is answered as an error.
        if (!corruptStoredFile(context, body["upload_id"].asString(), body["file_id"].asInt(-1), &error)) {
            replyError(res, 400, error);
            return;
        }
        reply(res, 200, okBody());
    });

    // Changes only the fields that are given. They are collected in the fetched copy and written
    // by one updateUser at the end, so an unknown plan leaves the account as it was.
    add(server, "POST", "/control/account", context, [&context](const auto &, auto &res, const json::Value &body) {
        auto user = context.storage().userByEmail(body["email"].asString());
        if (!user) {
            replyError(res, 404, "no such account");
            return;
        }
        if (body.has("plan_id")) {
            if (!context.storage().plan(body["plan_id"].asInt())) {
                replyError(res, 400, "no such plan");
                return;
            }
            user->planId = body["plan_id"].asInt();
        }
        // The current value serves as the fallback: an account with 3 used sends keeps 3 if the
        // request does not mention them.
        user->sendsUsed = body["sends_used"].asInt(user->sendsUsed);
        user->firstname = body["firstname"].asString(user->firstname);
        user->lastname = body["lastname"].asString(user->lastname);
        context.storage().updateUser(*user);
        json::Value out = json::Value::object();
        out.set("user_id", user->id);
        out.set("plan_id", user->planId);
        out.set("sends_used", user->sendsUsed);
        reply(res, 200, out);
    });
}
