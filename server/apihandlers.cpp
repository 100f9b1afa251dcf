/*
 * Turns client API requests into XML answers and serves the signed web page. registerApiHandlers
 * binds each path to a handler that receives a Call. The parameter helpers answer a bad request
 * themselves and return an empty result, so a handler that gets one just returns. Otherwise it
 * works on the storage of the call's context, mostly under the user id of the session, and
 * finishes with answer, answerCheck or fail. sendFiles and placeFiles consume a finished upload:
 * they record it in storage first and then link its bytes under the new ids. signedPage runs
 * without a Call and proves the user by a hash instead.
 */
#include "apihandlers.h"

#include "apicall.h"
#include "buildsettings.h"
#include "guardedserver.h"
#include "uploadhandlers.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// 86400 seconds. signedPage applies it to the distance from now in either direction, so it also
// bounds how far ahead a link may be stamped.
const int64_t signedLinkLifetimeSeconds = 24 * 3600;

// Units are powers of 1024 and there is no KB step: 1572864 gives "1.50 MB", while 1048575 is
// still printed as "1048575 bytes". Used only in texts for people.
std::string formatBytes(int64_t bytes)
{
    char buffer[64];
    if (bytes >= (int64_t(1) << 30))
        std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / (1 << 30));
    else if (bytes >= (1 << 20))
        std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(bytes) / (1 << 20));
    else
        std::snprintf(buffer, sizeof buffer, "%lld bytes", static_cast<long long>(bytes));
    return buffer;
}

// A required decimal parameter; answers the error itself when it is missing.
std::optional<int64_t> intParam(Call &call, const std::string &name, bool required = true)
{
    const auto text = call.params.get(name);
    if (!text) {
        // The handlers here keep the default and test params.has() first for optional numbers. An
        // empty result then has one meaning for them: the error is already answered and they must
        // return.
        if (required)
            call.fail(errors::badParameter, "Parameter " + name + " is missing");
        return std::nullopt;
    }
    const auto value = util::parseInt(*text);
    if (!value) {
        // Text that is present but unreadable fails the call even when the parameter is optional;
        // it is not treated as absent.
        call.fail(errors::badParameter, "Parameter " + name + " is not a number");
        return std::nullopt;
    }
    return value;
}

// Only absence is an error here. What the text contains is up to the caller, as with the blank
// name check in createFolder.
std::optional<std::string> textParam(Call &call, const std::string &name)
{
    auto text = call.params.get(name);
    if (!text)
        call.fail(errors::badParameter, "Parameter " + name + " is missing");
    return text;
}

// The id comes from the session and not from a parameter, so a missing user is no client mistake
// and is thrown instead of answered. Callers can use the result without a check.
User currentUser(Call &call)
{
    auto user = call.context.storage().user(call.session.userId);
    if (!user)
        throw std::runtime_error("session of a removed user");
    return *user;
}

// Each user must refer to an existing plan; a broken reference is thrown, as in currentUser.
Plan planOf(Call &call, const User &user)
{
    auto plan = call.context.storage().plan(user.planId);
    if (!plan)
        throw std::runtime_error("user without a plan");
    return *plan;
}

// Gives the bare fields without a wrapper, because getRootFolder answers them directly while
// getFolders and createFolder put them inside stdClass.
std::string folderXml(const Folder &f)
{
    return element("folder_id", f.id) + element("name", f.name) + element("description", f.description)
        + element("parent_id", f.parentId);
}

// Carries its own wrapper, so getContacts can simply join the results and createContact can answer
// one alone.
std::string contactXml(const Contact &c)
{
    return "<Mirabold_Contact>" + element("contact_id", c.id) + element("user_id", c.userId) + element("email", c.email)
        + element("firstname", c.firstname) + element("lastname", c.lastname) + "</Mirabold_Contact>";
}

// The recipients as a list, or the reason why the text is refused.
bool parseRecipients(const std::string &text, std::vector<std::string> *recipients, std::string *reason)
{
    *recipients = util::splitRecipients(text);
    // Text made only of what the splitter drops ends here too, so a caller that gets true has at
    // least one recipient.
    if (recipients->empty()) {
        *reason = "Please enter at least one recipient";
        return false;
    }
    // Stops at the first bad address, which is the one named in the reason. The list stays filled
    // after a refusal, so callers must go by the result and not by the list.
    for (const auto &address : *recipients) {
        if (!util::isValidEmail(address)) {
            *reason = "\"" + address + "\" is not a valid e-mail address";
            return false;
        }
    }
    return true;
}

// Descriptions sent as description[<file id>]; a name outside the upload
// is refused so that a client numbering its files wrongly notices.
bool collectDescriptions(Call &call, const Upload &upload, std::map<int64_t, std::string> *descriptions)
{
    // Walks over all parameters because the file ids are part of the names and cannot be looked up
    // one by one. Files without a description simply get no entry in the map.
    for (const auto &param : call.params.all()) {
        const std::string &name = param.first;
        // Comparing first keeps back() away from an empty name. Names of any other form are
        // skipped, since the same request also carries the ordinary parameters.
        if (name.compare(0, 12, "description[") != 0 || name.back() != ']')
            continue;
        // The prefix takes 12 characters and the closing bracket one: "description[27]" has 15, so
        // substr(12, 2) yields "27".
        const auto id = util::parseInt(name.substr(12, name.size() - 13));
        if (!id || !upload.file(*id)) {
            call.fail(errors::badParameter, "Parameter " + name + " names no file of the upload");
            return false;
        }
        (*descriptions)[*id] = param.second;
    }
    return true;
}

// The session is created only after both parameters are present and the credentials match. The
// handler does not read call.session, because it is the one that brings a session into being.
void login(Call &call)
{
    const auto email = textParam(call, "email");
    if (!email)
        return;
    const auto password = textParam(call, "password");
    if (!password)
        return;
    const auto user = call.context.storage().authenticate(*email, *password);
    if (!user) {
        call.fail(errors::wrongCredentials, "Wrong e-mail or password");
        return;
    }
    const std::string token = call.context.storage().createSession(user->id);
    // The token travels only in this cookie; the XML body names just the user. HttpOnly keeps page
    // scripts from reading it, and Secure limits it to encrypted connections.
    call.response.set_header("Set-Cookie", std::string(sessionCookie) + "=" + token + "; Path=/; Secure; HttpOnly");
    call.answer(element("user_id", user->id));
}

void getUser(Call &call)
{
    const User user = currentUser(call);
    call.answer(element("user_id", user.id) + element("firstname", user.firstname) + element("lastname", user.lastname)
                + element("email", user.email));
}

void getPlan(Call &call)
{
    const Plan plan = planOf(call, currentUser(call));
    call.answer(element("plan_id", plan.id) + element("name", plan.name) + element("storage", plan.storage));
}

// sends_max is passed on as stored, and a negative value means unlimited, as the checks in
// isAbleToSend and sendFiles show. The used storage is asked from storage, while the used sends
// are a field of the user.
void getAccount(Call &call)
{
    const User user = currentUser(call);
    const Plan plan = planOf(call, user);
    call.answer(element("is_download_limitable", plan.downloadLimitable ? 1 : 0) + element("is_group", 0)
                + element("sends_max", plan.sendsMax) + element("sends_used", user.sendsUsed)
                + element("storage_max", plan.storage)
                + element("storage_used", call.context.storage().storageUsed(user.id)));
}

void getContacts(Call &call)
{
    std::string xml;
    // A user without contacts gets an empty answer and not an error.
    for (const auto &c : call.context.storage().contacts(call.session.userId))
        xml += contactXml(c);
    call.answer(xml);
}

void createContact(Call &call)
{
    const auto email = textParam(call, "email");
    if (!email)
        return;
    if (!util::isValidEmail(*email)) {
        call.fail(errors::badParameter, "\"" + *email + "\" is not a valid e-mail address");
        return;
    }
    // A user_id may be sent and must then be a number, but its value is not used: the contact goes
    // to the user of the session.
    if (call.params.has("user_id") && !intParam(call, "user_id"))
        return;
    // Names left out are passed as empty strings, so only the e-mail is mandatory.
    const Contact c = call.context.storage().upsertContact(call.session.userId, *email,
                                                           call.params.get("firstname").value_or(std::string()),
                                                           call.params.get("lastname").value_or(std::string()));
    call.answer(contactXml(c));
}

void getRootFolder(Call &call)
{
    call.answer(folderXml(call.context.storage().rootFolder(call.session.userId)));
}

void getFolders(Call &call)
{
    // Stays empty when no parent is named, which storage receives as a different request from any
    // given id. Testing has() first keeps an unreadable number from being taken for "no parent".
    std::optional<int64_t> parent;
    if (call.params.has("parent_folder_id")) {
        parent = intParam(call, "parent_folder_id");
        if (!parent)
            return;
        // The lookup includes the session's user, so a folder of someone else is answered exactly
        // like one that does not exist.
        if (!call.context.storage().folder(call.session.userId, *parent)) {
            call.fail(errors::notFound, "Folder " + std::to_string(*parent) + " is not found");
            return;
        }
    }
    std::string xml;
    for (const auto &f : call.context.storage().folders(call.session.userId, parent))
        xml += "<stdClass>" + folderXml(f) + "</stdClass>";
    call.answer(xml);
}

void createFolder(Call &call)
{
    const auto name = textParam(call, "name");
    if (!name)
        return;
    // Catches the empty name as well as one of blanks only. A name that passes is stored as sent,
    // with its outer blanks.
    if (name->find_first_not_of(" \t\r\n") == std::string::npos) {
        call.fail(errors::badParameter, "The folder needs a name");
        return;
    }
    int64_t parentId = 0;
    if (call.params.has("parent_folder_id")) {
        const auto parent = intParam(call, "parent_folder_id");
        if (!parent)
            return;
        parentId = *parent;
    }
    // 0 stands for the root folder, whose own id the caller may not know yet.
    if (parentId == 0)
        parentId = call.context.storage().rootFolder(call.session.userId).id;
    // Checked after 0 has been replaced, so the same test covers the root folder and a parent
    // chosen by the client.
    if (!call.context.storage().folder(call.session.userId, parentId)) {
        call.fail(errors::notFound, "Folder " + std::to_string(parentId) + " is not found");
        return;
    }
    const Folder f = call.context.storage().createFolder(call.session.userId, parentId, *name,
                                                         call.params.get("description").value_or(std::string()));
    call.answer("<stdClass>" + folderXml(f) + "</stdClass>");
}

void deleteFolder(Call &call)
{
    const auto id = intParam(call, "folder_id");
    if (!id)
        return;
    const auto folder = call.context.storage().folder(call.session.userId, *id);
    if (!folder) {
        call.fail(errors::notFound, "Folder " + std::to_string(*id) + " is not found");
        return;
    }
    // A parent id of 0 marks the root folder. It must stay, since createFolder falls back to it
    // whenever no parent is given.
    if (folder->parentId == 0) {
        call.fail(errors::notAllowed, "The root folder cannot be deleted");
        return;
    }
    // Storage removes the records first and returns the ids of the placed files concerned; their
    // bytes are then unlinked one by one. The ids have to come from that call, because the records
    // are gone afterwards.
    for (const int64_t placed : call.context.storage().deleteFolder(call.session.userId, *id))
        ::unlink(call.context.placedFilePath(placed).c_str());
    call.answer(std::string());
}

// Refused recipients are a regular result here, given through answerCheck with the reason.
// sendFiles runs the same parser but turns a refusal into a badParameter error.
void testEmailString(Call &call)
{
    const auto text = textParam(call, "email_string");
    if (!text)
        return;
    std::vector<std::string> recipients;
    std::string reason;
    if (!parseRecipients(*text, &recipients, &reason)) {
        call.answerCheck(false, reason);
        return;
    }
    call.answerCheck(true, std::string());
}

// A forecast for the client before it uploads: nothing is reserved or counted. sendFiles tests the
// sends and the transfer size again, because both may have changed by then.
void isAbleToSend(Call &call)
{
    const auto count = intParam(call, "number_of_files");
    if (!count)
        return;
    const auto total = intParam(call, "total_size");
    if (!total)
        return;
    const User user = currentUser(call);
    const Plan plan = planOf(call, user);
    // The first limit that is hit gives the reason. Limits are inclusive, so a plan with maxFiles
    // 10 accepts 10 files and refuses 11. For sends the used ones are counted: with sendsMax 5 the
    // check passes at 4 used and fails at 5, and a negative sendsMax skips it.
    if (*count < 1)
        call.answerCheck(false, "Please add at least one file");
    else if (*count > plan.maxFiles)
        call.answerCheck(false, "Your plan allows at most " + std::to_string(plan.maxFiles) + " files per transfer");
    else if (*total > plan.maxTransferSize)
        call.answerCheck(false, "Your plan allows at most " + formatBytes(plan.maxTransferSize) + " per transfer");
    else if (plan.sendsMax >= 0 && user.sendsUsed >= plan.sendsMax)
        call.answerCheck(false, "You have used all " + std::to_string(plan.sendsMax) + " sends of your plan");
    else
        call.answerCheck(true, std::string());
}

void isAbleToUpload(Call &call)
{
    const auto total = intParam(call, "total_size");
    if (!total)
        return;
    // The number of files is optional here, unlike in isAbleToSend; without it the limit on files
    // is not tested.
    std::optional<int64_t> count;
    if (call.params.has("number_of_files")) {
        count = intParam(call, "number_of_files");
        if (!count)
            return;
    }
    const User user = currentUser(call);
    const Plan plan = planOf(call, user);
    // Clamped at 0 for a user who already holds more than the plan allows: with 100 of storage and
    // 120 used, the message says 0 bytes free and not a negative number.
    const int64_t free = std::max<int64_t>(0, plan.storage - call.context.storage().storageUsed(user.id));
    if (*total < 0)
        call.answerCheck(false, "Invalid total size");
    else if (count && *count > plan.maxFiles)
        call.answerCheck(false, "Your plan allows at most " + std::to_string(plan.maxFiles) + " files per transfer");
    else if (*total > free)
        call.answerCheck(false, "Not enough space in your storage: " + formatBytes(free) + " free");
    else
        call.answerCheck(true, std::string());
}

// Parameters are checked first, then the plan, then the upload, and nothing is written until
// recordDelivery. Each return before that point leaves storage as this function found it, so the
// client can correct the request and call again.
void sendFiles(Call &call)
{
    const auto subject = textParam(call, "subject");
    if (!subject)
        return;
    const auto recipientsText = textParam(call, "recipients");
    if (!recipientsText)
        return;
    const auto message = textParam(call, "message");
    if (!message)
        return;
    Delivery delivery;
    std::string reason;
    if (!parseRecipients(*recipientsText, &delivery.recipients, &reason)) {
        call.fail(errors::badParameter, reason);
        return;
    }
    const auto password = call.params.get("password");
    // 0 means that no limit was asked for, the same as leaving the parameter out. That is why the
    // plan check below can test both limits as plain truth values.
    int64_t downloadsLimit = 0;
    int64_t expirationLimit = 0;
    if (call.params.has("downloads_limit")) {
        const auto v = intParam(call, "downloads_limit");
        if (!v)
            return;
        downloadsLimit = *v;
    }
    if (call.params.has("expiration_limit")) {
        const auto v = intParam(call, "expiration_limit");
        if (!v)
            return;
        expirationLimit = *v;
    }
    if (downloadsLimit < 0 || expirationLimit < 0) {
        call.fail(errors::badParameter, "Limits cannot be negative");
        return;
    }
    const User user = currentUser(call);
    const Plan plan = planOf(call, user);
    // Refused outright instead of dropping the protection, so that files are not sent more openly
    // than the sender asked.
    if (!plan.downloadLimitable && (password || downloadsLimit || expirationLimit)) {
        call.fail(errors::noProtection, "Your plan does not offer passwords, expiry or download limits");
        return;
    }
    // Without a usable upload the handler returns with no answer of its own, as it does after the
    // parameter helpers.
    auto upload = readyUpload(call);
    if (!upload)
        return;
    std::map<int64_t, std::string> descriptions;
    if (!collectDescriptions(call, *upload, &descriptions))
        return;
    // Must come before the check of used sends: a user whose last send went through and who
    // repeats the call has to get the delivery id, not sendsExhausted.
    if (upload->deliveryId != 0) {
        // Sent before: the client lost the answer and asks again.
        call.answer(element("delivery_id", upload->deliveryId));
        return;
    }
    if (plan.sendsMax >= 0 && user.sendsUsed >= plan.sendsMax) {
        call.fail(errors::sendsExhausted, "You have used all sends of your plan");
        return;
    }
    if (upload->totalSize() > plan.maxTransferSize) {
        call.fail(errors::tooLarge, "Your plan allows at most " + formatBytes(plan.maxTransferSize) + " per transfer");
        return;
    }
    delivery.ownerId = user.id;
    delivery.uploadId = upload->id;
    delivery.recipientsText = *recipientsText;
    delivery.subject = *subject;
    delivery.message = *message;
    // An empty password counts as none, so no hash of an empty text is stored.
    delivery.hasPassword = password.has_value() && !password->empty();
    // Kept only as a salted hash, for checking downloads.
    if (delivery.hasPassword)
        delivery.passwordHash = util::hashPassword(*password);
    delivery.downloadsLimit = downloadsLimit;
    delivery.expirationLimit = expirationLimit;
    delivery.created = util::unixTime();
    // Indexing the map yields an empty description for files that were sent without one. The file
    // ids are kept from the upload, and the links below use them on both sides.
    for (const auto &f : upload->files)
        delivery.files.push_back({ f.fileId, f.name, f.size, f.md5, descriptions[f.fileId] });
    // Gives the delivery id and a flag. Only when the flag is set are the files linked; in both
    // cases the client gets the id.
    const auto recorded = call.context.storage().recordDelivery(delivery);
    if (recorded.second) {
        // Needs the delivery id for the target path, so it can only follow the recording. A link
        // that fails is logged with that id and the loop goes on with the other files.
        for (const auto &f : upload->files) {
            if (!linkStoredFile(call.context.uploadFilePath(upload->id, f.fileId),
                                call.context.deliveryFilePath(recorded.first, f.fileId)))
                call.context.log("cannot keep the bytes of delivery " + std::to_string(recorded.first));
        }
    }
    call.answer(element("delivery_id", recorded.first));
}

// Takes an upload into a folder of the user. The folder is looked up before the upload, and the
// plan's storage is checked last, just before the records are built.
void placeFiles(Call &call)
{
    const auto folderId = intParam(call, "folder_id");
    if (!folderId)
        return;
    const auto folder = call.context.storage().folder(call.session.userId, *folderId);
    if (!folder) {
        call.fail(errors::notFound, "Folder " + std::to_string(*folderId) + " is not found");
        return;
    }
    auto upload = readyUpload(call);
    if (!upload)
        return;
    std::map<int64_t, std::string> descriptions;
    if (!collectDescriptions(call, *upload, &descriptions))
        return;
    // Unlike a repeated send, which gets its old delivery id again, a repeated placing is answered
    // with an error.
    if (upload->placed) {
        call.fail(errors::alreadyPlaced, "The files of this upload are already in the storage");
        return;
    }
    const User user = currentUser(call);
    const Plan plan = planOf(call, user);
    // Filling the storage exactly is allowed: with 100 in the plan and 60 used, 40 fits and 41 is
    // refused. This agrees with the free space that isAbleToUpload reports.
    if (call.context.storage().storageUsed(user.id) + upload->totalSize() > plan.storage) {
        call.fail(errors::noSpace, "Not enough space in your storage");
        return;
    }
    // One record per file of the upload, handed to storage as a single batch. The id is not set
    // here, although the links below depend on it.
    std::vector<PlacedFile> files;
    for (const auto &f : upload->files) {
        PlacedFile p;
        p.ownerId = user.id;
        p.folderId = folder->id;
        p.uploadId = upload->id;
        p.fileId = f.fileId;
        p.name = f.name;
        p.size = f.size;
        p.md5 = f.md5;
        p.description = descriptions[f.fileId];
        p.created = util::unixTime();
        files.push_back(p);
    }
    // Storage has the last word on whether the upload was placed already, so a refusal here gets
    // the same answer as the early test above.
    if (!call.context.storage().placeFiles(upload->id, files)) {
        call.fail(errors::alreadyPlaced, "The files of this upload are already in the storage");
        return;
    }
    // Runs only after storage has accepted the batch, because the target path is built from p.id,
    // while the source path uses the file's number within the upload.
    for (const auto &p : files) {
        if (!linkStoredFile(call.context.uploadFilePath(upload->id, p.fileId), call.context.placedFilePath(p.id)))
            call.context.log("cannot keep the bytes of placed file " + std::to_string(p.id));
    }
    call.answer(element("folder_id", folder->id));
}

// Dotted versions compare part by part as numbers (4.9 < 4.13).
int compareVersions(const std::string &a, const std::string &b)
{
    size_t i = 0;
    size_t j = 0;
    // Runs until both texts are used up, so extra parts of the longer one still count.
    while (i < a.size() || j < b.size()) {
        const size_t ai = a.find('.', i);
        const size_t bj = b.find('.', j);
        // A missing part counts as "0". Thus "4.9" equals "4.9.0" but is below "4.9.1", where the
        // third round compares 0 with 1.
        const std::string pa = i < a.size() ? a.substr(i, ai == std::string::npos ? std::string::npos : ai - i) : "0";
        const std::string pb = j < b.size() ? b.substr(j, bj == std::string::npos ? std::string::npos : bj - j) : "0";
        const auto na = util::parseInt(pa);
        const auto nb = util::parseInt(pb);
        // If either part is not a number, both are compared as text. Equal parts decide nothing
        // and the next pair is taken.
        if (na && nb) {
            if (*na != *nb)
                return *na < *nb ? -1 : 1;
        } else if (pa != pb) {
            return pa < pb ? -1 : 1;
        }
        // Past the last dot the index is set to the size, which makes that side supply "0" until
        // the other one ends too.
        i = ai == std::string::npos ? a.size() : ai + 1;
        j = bj == std::string::npos ? b.size() : bj + 1;
    }
    return 0;
}

// A missing setting and one that cannot be parsed both give an empty object, so the version calls
// go on with their defaults instead of failing.
json::Value versionsSetting(ServerContext &context)
{
    const auto text = context.storage().setting("versions");
    if (text) {
        if (auto parsed = json::Value::parse(*text))
            return *parsed;
    }
    return json::Value::object();
}

void getVersion(Call &call)
{
    // The newest released version of the list; without one, this build's.
    std::string newest;
    const json::Value setting = versionsSetting(call.context);
    for (const auto &v : setting["versions"].items()) {
        // The list may be in any order. Development versions are skipped, and the empty test lets
        // the first released one in without a comparison.
        if (!v["is_dev"].asBool() && (newest.empty() || compareVersions(v["version"].asString(), newest) > 0))
            newest = v["version"].asString();
    }
    // The answer is bare text and not built with element(), so it is escaped here.
    call.answer(util::xmlEscape(newest.empty() ? std::string(mirabold::buildsettings::applicationVersion) : newest));
}

void getVersionsDiff(Call &call)
{
    const auto from = textParam(call, "from_version");
    if (!from)
        return;
    // Only the exact value "1" turns development versions on; anything else counts as off.
    const bool dev = call.params.get("dev").value_or("0") == "1";
    const json::Value setting = versionsSetting(call.context);
    // The system named at the top of the setting, 1 if absent, also serves each version that names
    // none itself.
    const int64_t os = setting["os"].asInt(1);
    bool anyCritical = false;
    std::string list;
    for (const auto &v : setting["versions"].items()) {
        // Keeps only versions strictly newer than the client's. From "4.9", a list of 4.8, 4.9 and
        // 4.13 yields just 4.13.
        if (compareVersions(v["version"].asString(), *from) <= 0 || (v["is_dev"].asBool() && !dev))
            continue;
        anyCritical = anyCritical || v["is_critical"].asBool();
        list += "<version>" + element("version", v["version"].asString()) + element("os", v["os"].asInt(os))
            + element("is_critical", v["is_critical"].asBool() ? 1 : 0)
            + element("is_dev", v["is_dev"].asBool() ? 1 : 0) + element("description", v["description"].asString())
            + element("date_release", v["date_release"].asString()) + "</version>";
    }
    // A flag at the top of the setting overrides the versions in both directions: set to false, it
    // answers 0 even if a listed version is critical. Without it, one critical version among those
    // listed is enough.
    const bool critical = setting.has("is_critical") ? setting["is_critical"].asBool() : anyCritical;
    call.answer((list.empty() ? std::string("<versions/>") : "<versions>" + list + "</versions>") + element("os", os)
                + element("is_critical", critical ? 1 : 0) + element("is_dev", dev ? 1 : 0));
}

// Escapes both texts itself, so callers pass them raw; signedPage hands over a title that contains
// a request parameter.
std::string htmlPage(const std::string &title, const std::string &text)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + util::xmlEscape(title)
        + "</title></head><body><h1>" + util::xmlEscape(title) + "</h1><p>" + util::xmlEscape(text)
        + "</p></body></html>\n";
}

// The page behind a signed link: the hash proves that the link was made by
// a client holding the signing texts, for this user and this time.
void signedPage(ServerContext &context, const httplib::Request &req, httplib::Response &res)
{
    context.stats().request("page");
    const std::string page = req.get_param_value("url");
    const auto userId = util::parseInt(req.get_param_value("user_id"));
    const auto timestamp = util::parseInt(req.get_param_value("timestamp"));
    const std::string hash = req.get_param_value("secret_hash");
    // Both numbers must be present before they are dereferenced below; && stops at the first
    // failure, so an absent one is never read.
    bool valid = userId && timestamp && *userId > 0 && *timestamp >= 0 && !page.empty();
    if (valid) {
        std::string text = mirabold::buildsettings::signingTemplate;
        // Replaces the first occurrence only and leaves the text alone if the placeholder is not
        // there. The two numbers go in before the key, so the key's own text is never searched for
        // %1 or %2.
        auto replace = [&text](const std::string &placeholder, const std::string &value) {
            const size_t at = text.find(placeholder);
            if (at != std::string::npos)
                text.replace(at, placeholder.size(), value);
        };
        replace("%1", std::to_string(*userId));
        replace("%2", std::to_string(*timestamp));
        replace("%3", mirabold::buildsettings::signingKey);
        // The inner digest is hashed again as hex text, not as raw bytes; a client has to do the
        // same to arrive at an equal hash.
        const std::string expected = util::md5Hex(util::md5Hex(text));
        // The hash is compared in constant time, and the user is looked up only once hash and time
        // have passed. At exactly 86400 seconds the link still works, one second later it does
        // not.
        valid = util::constantTimeEquals(expected, hash)
            && std::llabs(util::unixTime() - *timestamp) <= signedLinkLifetimeSeconds
            && context.storage().user(*userId).has_value();
    }
    // All failures share one page, so the reader cannot tell a wrong hash from an expired link or
    // an unknown user.
    if (!valid) {
        res.status = 403;
        res.set_content(htmlPage("Forbidden", "This link is not valid or has expired."), "text/html; charset=utf-8");
        return;
    }
    const auto user = context.storage().user(*userId);
    res.status = 200;
    res.set_content(htmlPage("Mirabold: " + page, "Signed in as " + user->email + "."), "text/html; charset=utf-8");
}

} // namespace

// The routes keep a reference to the context, so it has to outlive the server. A new API call
// needs its handler above and one row in the table.
void registerApiHandlers(GuardedServer &server, ServerContext &context)
{
    const std::string api = "/client/call_api/";
    struct Route
    {
        const char *method;
        const char *path;
        Body body;
        CallHandler handler;
    };
    const Route routes[] = {
        { "GET", "common/get_user", Body::None, getUser },
        { "GET", "common/get_plan", Body::None, getPlan },
        { "GET", "common/get_account", Body::None, getAccount },
        { "GET", "addressbook/get_contacts", Body::None, getContacts },
        { "POST", "addressbook/create_contact", Body::Form, createContact },
        { "GET", "storage/get_root_folder", Body::None, getRootFolder },
        { "GET", "storage/get_folders", Body::None, getFolders },
        { "POST", "storage/create_folder", Body::Form, createFolder },
        { "POST", "storage/delete_folders", Body::Form, deleteFolder },
        { "GET", "exchange/test_email_string", Body::None, testEmailString },
        { "GET", "exchange/is_able_to_send", Body::None, isAbleToSend },
        { "GET", "storage/is_able_to_upload", Body::None, isAbleToUpload },
        { "POST", "exchange/send", Body::Form, sendFiles },
        { "POST", "storage/upload", Body::Form, placeFiles },
        { "POST", "desktop_tool/get_version", Body::Form, getVersion },
        { "POST", "desktop_tool/get_versions_diff", Body::Form, getVersionsDiff },
    };
    addRoute(server, context, "POST", "/client/login", "login", Body::Form, false, login);
    // The table path serves twice: alone as the name of the call, and between prefix and ".xml" as
    // the address, for example /client/call_api/common/get_user.xml.
    for (const auto &r : routes)
        addRoute(server, context, r.method, api + r.path + ".xml", r.path, r.body, true, r.handler);
    server.Get("/", [&context](const httplib::Request &req, httplib::Response &res) { signedPage(context, req, res); });
}

void registerTouchHandlers(GuardedServer &server, ServerContext &context)
{
    // The connection test only needs an answer; any method and path will do.
    server.answerAll([&context](const httplib::Request &req, httplib::Response &res) {
        // Goes through Call like the API handlers but writes the response directly, because the
        // body is plain text and not the XML that answer is given elsewhere.
        Call(context, req, res, nullptr, "touch", 0).run(Body::None, false, [](Call &call) {
            call.response.status = 200;
            call.response.set_content("OK\n", "text/plain");
        });
    });
}
