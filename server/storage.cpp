/*
 * Stores accounts, sessions, contacts, folders, uploads, deliveries, placed files and settings in
 * one SQLite database, with a recursive mutex guarding the shared connection. Queries go through
 * Statement, which turns SQLite errors into exceptions, and changes that span several statements
 * are wrapped in a Transaction. Two things are also kept in memory: uploads that have been used,
 * and for each user the set of byte counts still missing from files. Methods that change an upload
 * write the database first and memory afterwards, so a failed write leaves memory as it was. A
 * successful open() has to come before the other calls, and reopen() empties both memory copies.
 */
#include "storage.h"

#include "util.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Owns one prepared statement for the length of a scope. The binders return the statement itself,
// so a temporary can be prepared, bound and run in a single expression. Parameters are numbered
// from 1 as in ?1, while result columns are numbered from 0.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
        : m_db(db)
    {
        // On an error SQLite sets the handle to null, so throwing here, which skips the
        // destructor, leaves nothing to finalize.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &integer(int index, int64_t value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement &text(int index, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers depend on that
        // when they bind temporaries such as the result of util::sha256Hex(). The explicit length
        // means that no terminator is searched for.
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }

    // True means a row is ready for the column readers, false that the statement has finished.
    // Other results throw, including a lock that is still held by another connection when the busy
    // timeout ends.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(m_db));
    }
    // A single step carries out a whole INSERT, UPDATE or DELETE that returns no rows.
    void run() { step(); }

    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column) const
    {
        // The text is fetched before its byte count is asked for, because fetching may convert the
        // value and so change the length. A NULL column becomes an empty string.
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))) : std::string();
    }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// All-or-nothing for the statements of one operation.
class Transaction
{
public:
    // IMMEDIATE takes the write lock at once rather than at the first write, so a check made
    // inside the transaction still holds when the rows that depend on it are written. SQLite has
    // no nested BEGIN, so a method holding a Transaction must not call another one that starts its
    // own.
    explicit Transaction(sqlite3 *db)
        : m_db(db)
    {
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~Transaction()
    {
        // Reached without a commit on an exception or an early return, as when recordDelivery()
        // finds an earlier delivery.
        if (!m_committed)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("SQL commit failed: ") + sqlite3_errmsg(m_db));
        // Set only after COMMIT succeeded, so that a failed one is still rolled back by the
        // destructor.
        m_committed = true;
    }

private:
    sqlite3 *m_db;
    bool m_committed = false;
};

// Relies on column order: a query passed here must select user_id, email, firstname, lastname,
// plan_id and sends_used first. Extra columns may follow, as the password hash does at index 6 in
// authenticate().
User readUser(const Statement &s)
{
    User u;
    u.id = s.integer(0);
    u.email = s.text(1);
    u.firstname = s.text(2);
    u.lastname = s.text(3);
    u.planId = s.integer(4);
    u.sendsUsed = s.integer(5);
    return u;
}

// Expects folder_id, parent_id, name and description, in that order.
Folder readFolder(const Statement &s)
{
    Folder f;
    f.id = s.integer(0);
    f.parentId = s.integer(1);
    f.name = s.text(2);
    f.description = s.text(3);
    return f;
}

// Changes only an ASCII letter from a to z in first place. Empty text, a digit or the first byte
// of a multi-byte character is left alone.
std::string capitalised(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace

// Adds up the full sizes of the files, not the bytes received so far.
int64_t Upload::totalSize() const
{
    int64_t total = 0;
    for (const auto &f : files)
        total += f.size;
    return total;
}

// Binary search, so files must be sorted by fileId. createUpload() sorts them and storedUpload()
// reads them in that order. The result points into the vector and is null when the id is absent.
const UploadFile *Upload::file(int64_t fileId) const
{
    const auto it = std::lower_bound(files.begin(), files.end(), fileId,
                                     [](const UploadFile &f, int64_t id) { return f.fileId < id; });
    // The search yields the first id that is not smaller, which need not be the one wanted: with
    // ids 2, 5 and 9, looking for 6 stops at 9, and the comparison turns that into null.
    return it != files.end() && it->fileId == fileId ? &*it : nullptr;
}

UploadFile *Upload::file(int64_t fileId)
{
    // Reuses the const search. Casting the const away is valid because this object is itself not
    // const.
    return const_cast<UploadFile *>(static_cast<const Upload *>(this)->file(fileId));
}

// Only remembers the path. The database is opened in open(), which can report a failure to its
// caller.
Storage::Storage(std::string path)
    : m_path(std::move(path))
{ }

Storage::~Storage()
{
    if (m_db)
        sqlite3_close(m_db);
}

bool Storage::open(std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close. SQLite usually
        // hands out a handle even when opening fails, and that handle has to be closed too; it is
        // null only when none could be allocated.
        if (error)
            *error = m_db ? sqlite3_errmsg(m_db) : "cannot open the database";
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    try {
        // WAL keeps committed state across a killed process without an
        // fsync of the whole database on every chunk.
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this level syncs at checkpoints instead of at each commit. A power loss can
        // undo the latest commits, but the database stays consistent.
        exec("PRAGMA synchronous=NORMAL");
        // SQLite keeps this setting per connection, so it has to be set on each open. Without it
        // the REFERENCES clauses of the schema would not be enforced.
        exec("PRAGMA foreign_keys=ON");
        createSchema();
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
    return true;
}

// Both memory copies are dropped first, so that later reads come from the newly opened database.
// open() locks the mutex again, which works because it is recursive.
bool Storage::reopen(std::string *error)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_uploads.clear();
    m_remainders.clear();
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    return open(error);
}

// For SQL without parameters; the text may hold several statements, as the schema does. The caller
// holds the lock or is still opening the database.
void Storage::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before it is freed, since SQLite allocated the message and the exception needs
        // its text.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("SQL failed: " + text);
    }
}

// Runs on each open and must therefore be repeatable: existing tables are left alone and existing
// plan rows are not overwritten. For the same reason, a column or plan value edited here does not
// reach a database file that already has that table or row.
void Storage::createSchema()
{
    exec(R"(
CREATE TABLE IF NOT EXISTS plans(
    plan_id INTEGER PRIMARY KEY, name TEXT NOT NULL, storage INTEGER NOT NULL,
    download_limitable INTEGER NOT NULL, sends_max INTEGER NOT NULL,
    max_transfer_size INTEGER NOT NULL, max_files INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS users(
    user_id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,
    firstname TEXT NOT NULL, lastname TEXT NOT NULL, plan_id INTEGER NOT NULL,
    sends_used INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions(
    token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(user_id), created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS contacts(
    contact_id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(user_id),
    email TEXT NOT NULL, firstname TEXT NOT NULL, lastname TEXT NOT NULL, UNIQUE(owner_id, email));
CREATE TABLE IF NOT EXISTS folders(
    folder_id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(user_id),
    parent_id INTEGER NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS uploads(
    upload_id TEXT PRIMARY KEY, owner_id INTEGER NOT NULL REFERENCES users(user_id), created INTEGER NOT NULL,
    delivery_id INTEGER NOT NULL DEFAULT 0, placed INTEGER NOT NULL DEFAULT 0, finalized INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS upload_files(
    upload_id TEXT NOT NULL REFERENCES uploads(upload_id) ON DELETE CASCADE, file_id INTEGER NOT NULL,
    name TEXT NOT NULL, size INTEGER NOT NULL, md5 TEXT NOT NULL, uploaded_bytes INTEGER NOT NULL DEFAULT 0,
    chunks INTEGER NOT NULL DEFAULT 0, calculated_md5 TEXT NOT NULL DEFAULT '', PRIMARY KEY(upload_id, file_id));
CREATE TABLE IF NOT EXISTS deliveries(
    delivery_id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL, upload_id TEXT NOT NULL,
    recipients_text TEXT NOT NULL, recipients TEXT NOT NULL, subject TEXT NOT NULL, message TEXT NOT NULL,
    has_password INTEGER NOT NULL, password_hash TEXT NOT NULL, downloads_limit INTEGER NOT NULL,
    expiration_limit INTEGER NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS delivery_files(
    delivery_id INTEGER NOT NULL REFERENCES deliveries(delivery_id), file_id INTEGER NOT NULL,
    name TEXT NOT NULL, size INTEGER NOT NULL, md5 TEXT NOT NULL, description TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS placed_files(
    placed_id INTEGER PRIMARY KEY, owner_id INTEGER NOT NULL, folder_id INTEGER NOT NULL,
    upload_id TEXT NOT NULL, file_id INTEGER NOT NULL, name TEXT NOT NULL, size INTEGER NOT NULL,
    md5 TEXT NOT NULL, description TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT OR IGNORE INTO plans VALUES(10, 'Business', 107374182400, 1, -1, 21474836480, 500);
INSERT OR IGNORE INTO plans VALUES(1, 'Free', 5368709120, 0, 25, 2147483648, 20);
)");
}

// For a known email only the password hash is replaced; names, plan and counters stay. A new
// account gets plan 10 and a first name derived from the email. In both cases the root folder
// exists once the transaction commits.
void Storage::upsertAccount(const std::string &email, const std::string &password)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string hash = util::hashPassword(password);
    Transaction tx(m_db);
    if (auto existing = userByEmail(email)) {
        Statement(m_db, "UPDATE users SET password_hash=?1 WHERE user_id=?2")
            .text(1, hash)
            .integer(2, existing->id)
            .run();
        ensureRootFolder(existing->id);
    } else {
        // Takes the part before the @, or the whole text if there is none, and then cuts it at the
        // first separator: "jane.doe" gives "jane", which is stored as "Jane".
        const std::string local = email.substr(0, email.find('@'));
        Statement(m_db, "INSERT INTO users(email, password_hash, firstname, lastname, plan_id) VALUES(?1,?2,?3,?4,10)")
            .text(1, email)
            .text(2, hash)
            .text(3, capitalised(local.substr(0, local.find_first_of(".+_-"))))
            .text(4, "User")
            .run();
        // The new row id is read as the argument, before ensureRootFolder() inserts a row of its
        // own and changes the last id.
        ensureRootFolder(sqlite3_last_insert_rowid(m_db));
    }
    tx.commit();
}

// An unknown email and a wrong password give the same empty result. The user returned is the row
// as it was read before the password was checked.
std::optional<User> Storage::authenticate(const std::string &email, const std::string &password)
{
    std::string hash;
    std::optional<User> found;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Statement s(m_db,
                    "SELECT user_id, email, firstname, lastname, plan_id, sends_used, password_hash FROM users "
                    "WHERE email=?1");
        s.text(1, email);
        if (s.step()) {
            found = readUser(s);
            hash = s.text(6);
        }
    }
    // The slow hash runs outside the lock so logins do not stall other requests.
    if (!found) {
        util::verifyPassword(password, util::hashPassword("timing"));
        return std::nullopt;
    }
    if (!util::verifyPassword(password, hash))
        return std::nullopt;
    return found;
}

std::optional<User> Storage::user(int64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT user_id, email, firstname, lastname, plan_id, sends_used FROM users WHERE user_id=?1");
    s.integer(1, id);
    if (s.step())
        return readUser(s);
    return std::nullopt;
}

// Compares the email exactly, including case. upsertAccount() calls this with the lock already
// held.
std::optional<User> Storage::userByEmail(const std::string &email)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT user_id, email, firstname, lastname, plan_id, sends_used FROM users WHERE email=?1");
    s.text(1, email);
    if (s.step())
        return readUser(s);
    return std::nullopt;
}

// Writes names, plan and send counter; the email and password are not touched, and an unknown id
// changes nothing. The counter is stored as given, not added to, so the User passed in should be
// freshly read.
void Storage::updateUser(const User &user)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement(m_db, "UPDATE users SET firstname=?1, lastname=?2, plan_id=?3, sends_used=?4 WHERE user_id=?5")
        .text(1, user.firstname)
        .text(2, user.lastname)
        .integer(3, user.planId)
        .integer(4, user.sendsUsed)
        .integer(5, user.id)
        .run();
}

std::optional<Plan> Storage::plan(int64_t id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db,
                "SELECT plan_id, name, storage, download_limitable, sends_max, max_transfer_size, max_files FROM plans "
                "WHERE plan_id=?1");
    s.integer(1, id);
    if (!s.step())
        return std::nullopt;
    Plan p;
    p.id = s.integer(0);
    p.name = s.text(1);
    p.storage = s.integer(2);
    p.downloadLimitable = s.integer(3) != 0;
    p.sendsMax = s.integer(4);
    p.maxTransferSize = s.integer(5);
    p.maxFiles = s.integer(6);
    return p;
}

// Counts placed files only; bytes of uploads that were not placed are not included. SUM over no
// rows is NULL, which COALESCE turns into 0.
int64_t Storage::storageUsed(int64_t userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT COALESCE(SUM(size), 0) FROM placed_files WHERE owner_id=?1");
    s.integer(1, userId);
    return s.step() ? s.integer(0) : 0;
}

// The most bytes still missing from any single file in the user's uploads, or 0 if none is
// incomplete. The first call collects the remainders from the database, and keepRemainder() then
// keeps them current, so later calls only look at the end of the sorted set. A multiset is needed
// because files can lack equal amounts: with 300, 300 and 50 the answer is 300, and it stays 300
// when one of the two completes.
int64_t Storage::largestRemainder(int64_t userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto kept = m_remainders.find(userId);
    if (kept == m_remainders.end()) {
        Statement s(m_db,
                    "SELECT f.size - f.uploaded_bytes FROM upload_files f "
                    "JOIN uploads u ON u.upload_id = f.upload_id WHERE u.owner_id=?1 AND f.size > f.uploaded_bytes");
        s.integer(1, userId);
        std::multiset<int64_t> remainders;
        while (s.step())
            remainders.insert(s.integer(0));
        // Stored only after all rows were read, so an exception while reading leaves no
        // half-filled set behind.
        kept = m_remainders.emplace(userId, std::move(remainders)).first;
    }
    return kept->second.empty() ? 0 : *kept->second.rbegin();
}

// Replaces one file's missing byte count in the owner's set; 0 as before means a new file, 0 as
// after a finished or deleted one. The caller holds the lock and has already written the database.
// That order matters for an owner without a set: nothing is done here, and largestRemainder()
// later reads the new state from the database.
void Storage::keepRemainder(int64_t ownerId, int64_t before, int64_t after)
{
    const auto kept = m_remainders.find(ownerId);
    if (kept == m_remainders.end() || before == after)
        return;
    if (before > 0) {
        // Erases through the iterator to remove one entry. Erasing by value would also drop other
        // files that lack the same number of bytes.
        const auto it = kept->second.find(before);
        if (it != kept->second.end())
            kept->second.erase(it);
    }
    if (after > 0)
        kept->second.insert(after);
}

// The return value is the only time the token itself is available; sessionUser() later finds the
// row by digesting what it is given.
std::string Storage::createSession(int64_t userId)
{
    const std::string token = util::randomHex(32);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only a digest of the token is kept: the database never holds a usable session.
    Statement(m_db, "INSERT INTO sessions(token_hash, user_id, created) VALUES(?1,?2,?3)")
        .text(1, util::sha256Hex(token))
        .integer(2, userId)
        .integer(3, util::unixTime())
        .run();
    return token;
}

std::optional<int64_t> Storage::sessionUser(const std::string &token)
{
    if (token.empty())
        return std::nullopt;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT user_id FROM sessions WHERE token_hash=?1");
    s.text(1, util::sha256Hex(token));
    if (s.step())
        return s.integer(0);
    return std::nullopt;
}

std::vector<Contact> Storage::contacts(int64_t userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db,
                "SELECT contact_id, email, firstname, lastname FROM contacts WHERE owner_id=?1 ORDER BY contact_id");
    s.integer(1, userId);
    std::vector<Contact> out;
    while (s.step()) {
        Contact c;
        c.id = s.integer(0);
        c.userId = userId;
        c.email = s.text(1);
        c.firstname = s.text(2);
        c.lastname = s.text(3);
        out.push_back(c);
    }
    return out;
}

// Adds a contact, or renames the one this user already has under exactly that email, which then
// keeps its id. The conflict clause depends on the UNIQUE(owner_id, email) constraint.
Contact Storage::upsertContact(int64_t userId, const std::string &email, const std::string &firstname,
                               const std::string &lastname)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement(m_db,
              "INSERT INTO contacts(owner_id, email, firstname, lastname) VALUES(?1,?2,?3,?4) "
              "ON CONFLICT(owner_id, email) DO UPDATE SET firstname=excluded.firstname, lastname=excluded.lastname")
        .integer(1, userId)
        .text(2, email)
        .text(3, firstname)
        .text(4, lastname)
        .run();
    // The id is queried because the last insert id does not change when the statement above ended
    // as an update.
    Statement s(m_db, "SELECT contact_id FROM contacts WHERE owner_id=?1 AND email=?2");
    s.integer(1, userId).text(2, email);
    Contact c;
    if (s.step())
        c.id = s.integer(0);
    c.userId = userId;
    c.email = email;
    c.firstname = firstname;
    c.lastname = lastname;
    return c;
}

// Finds the user's root folder, marked by parent_id 0, or creates it. Takes no lock and starts no
// transaction, so the caller must hold the lock; upsertAccount() runs it inside its own
// transaction.
Folder Storage::ensureRootFolder(int64_t userId)
{
    Statement s(m_db, "SELECT folder_id, parent_id, name, description FROM folders WHERE owner_id=?1 AND parent_id=0");
    s.integer(1, userId);
    if (s.step())
        return readFolder(s);
    Statement(m_db, "INSERT INTO folders(owner_id, parent_id, name, description) VALUES(?1, 0, 'My storage', '')")
        .integer(1, userId)
        .run();
    Folder f;
    f.id = sqlite3_last_insert_rowid(m_db);
    f.name = "My storage";
    return f;
}

Folder Storage::rootFolder(int64_t userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ensureRootFolder(userId);
}

// Without a parent, lists all folders of the user including the root; with one, only its direct
// children, so 0 selects the root level. The root is created first, so the full list is not empty
// even for a user who had no folder.
std::vector<Folder> Storage::folders(int64_t userId, std::optional<int64_t> parentId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ensureRootFolder(userId);
    Statement s(m_db,
                parentId ? "SELECT folder_id, parent_id, name, description FROM folders "
                           "WHERE owner_id=?1 AND parent_id=?2 ORDER BY folder_id"
                         : "SELECT folder_id, parent_id, name, description FROM folders "
                           "WHERE owner_id=?1 ORDER BY folder_id");
    s.integer(1, userId);
    // The second parameter exists only in the query with a parent.
    if (parentId)
        s.integer(2, *parentId);
    std::vector<Folder> out;
    while (s.step())
        out.push_back(readFolder(s));
    return out;
}

// The owner is part of the condition, so another user's folder looks the same as one that does not
// exist.
std::optional<Folder> Storage::folder(int64_t userId, int64_t folderId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT folder_id, parent_id, name, description FROM folders WHERE owner_id=?1 AND folder_id=?2");
    s.integer(1, userId).integer(2, folderId);
    if (s.step())
        return readFolder(s);
    return std::nullopt;
}

// parentId is stored as given; checking that it names a folder of this user is up to the caller.
Folder Storage::createFolder(int64_t userId, int64_t parentId, const std::string &name, const std::string &description)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement(m_db, "INSERT INTO folders(owner_id, parent_id, name, description) VALUES(?1,?2,?3,?4)")
        .integer(1, userId)
        .integer(2, parentId)
        .text(3, name)
        .text(4, description)
        .run();
    Folder f;
    f.id = sqlite3_last_insert_rowid(m_db);
    f.parentId = parentId;
    f.name = name;
    f.description = description;
    return f;
}

// Removes a folder with everything below it and returns the ids of the placed files whose rows
// were deleted. Only database rows go; nothing on disk is touched here. A folder of another user
// matches no row and gives an empty list.
std::vector<int64_t> Storage::deleteFolder(int64_t userId, int64_t folderId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction tx(m_db);
    std::vector<int64_t> pending { folderId };
    std::vector<int64_t> removedFiles;
    // Walks the tree with a list instead of recursion. If folder 5 holds 6 and 7, the list goes
    // from 5 to 6, 7, and then 7 is handled before 6. Children are collected before their parent
    // row is deleted, and as handled folders are gone from the table, the walk ends.
    while (!pending.empty()) {
        const int64_t current = pending.back();
        pending.pop_back();
        Statement children(m_db, "SELECT folder_id FROM folders WHERE owner_id=?1 AND parent_id=?2");
        children.integer(1, userId).integer(2, current);
        while (children.step())
            pending.push_back(children.integer(0));
        Statement files(m_db, "SELECT placed_id FROM placed_files WHERE owner_id=?1 AND folder_id=?2");
        files.integer(1, userId).integer(2, current);
        while (files.step())
            removedFiles.push_back(files.integer(0));
        Statement(m_db, "DELETE FROM placed_files WHERE owner_id=?1 AND folder_id=?2")
            .integer(1, userId)
            .integer(2, current)
            .run();
        Statement(m_db, "DELETE FROM folders WHERE owner_id=?1 AND folder_id=?2")
            .integer(1, userId)
            .integer(2, current)
            .run();
    }
    tx.commit();
    return removedFiles;
}

// Stores the upload and its files together, then keeps a copy in memory. An id already in use
// violates the primary key and throws before memory is touched. The INSERT does not store the
// delivery, placed and finalized state, so a new upload must come without them, or memory and
// database would differ.
void Storage::createUpload(const Upload &upload)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction tx(m_db);
    Statement(m_db, "INSERT INTO uploads(upload_id, owner_id, created) VALUES(?1,?2,?3)")
        .text(1, upload.id)
        .integer(2, upload.ownerId)
        .integer(3, upload.created)
        .run();
    for (const auto &f : upload.files) {
        Statement(m_db,
                  "INSERT INTO upload_files(upload_id, file_id, name, size, md5, uploaded_bytes, chunks, "
                  "calculated_md5) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)")
            .text(1, upload.id)
            .integer(2, f.fileId)
            .text(3, f.name)
            .integer(4, f.size)
            .text(5, f.md5)
            .integer(6, f.uploadedBytes)
            .integer(7, f.chunks)
            .text(8, f.calculatedMd5)
            .run();
    }
    tx.commit();
    Upload &kept = m_uploads[upload.id] = upload;
    // Upload::file() searches by halves and needs this order, whatever order the caller used.
    std::sort(kept.files.begin(), kept.files.end(),
              [](const UploadFile &a, const UploadFile &b) { return a.fileId < b.fileId; });
    for (const auto &f : kept.files)
        keepRemainder(kept.ownerId, 0, f.size - f.uploadedBytes);
}

// Reads straight from the database, past the copies in memory. keptUpload() uses it to load an
// upload on first use.
std::optional<Upload> Storage::storedUpload(const std::string &uploadId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db,
                "SELECT upload_id, owner_id, created, delivery_id, placed, finalized FROM uploads WHERE upload_id=?1");
    s.text(1, uploadId);
    if (!s.step())
        return std::nullopt;
    Upload u;
    u.id = s.text(0);
    u.ownerId = s.integer(1);
    u.created = s.integer(2);
    u.deliveryId = s.integer(3);
    u.placed = s.integer(4) != 0;
    u.finalized = s.integer(5) != 0;
    // Sorted by file_id because Upload::file() depends on it.
    Statement f(m_db,
                "SELECT file_id, name, size, md5, uploaded_bytes, chunks, calculated_md5 FROM upload_files "
                "WHERE upload_id=?1 ORDER BY file_id");
    f.text(1, uploadId);
    while (f.step()) {
        UploadFile file;
        file.fileId = f.integer(0);
        file.name = f.text(1);
        file.size = f.integer(2);
        file.md5 = f.text(3);
        file.uploadedBytes = f.integer(4);
        file.chunks = f.integer(5);
        file.calculatedMd5 = f.text(6);
        u.files.push_back(file);
    }
    return u;
}

std::vector<Upload> Storage::storedUploads()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<std::string> ids;
    {
        // The ids are collected before the uploads are loaded, so this query is finished by then.
        // rowid settles the order of uploads created at the same time.
        Statement s(m_db, "SELECT upload_id FROM uploads ORDER BY created, rowid");
        while (s.step())
            ids.push_back(s.text(0));
    }
    std::vector<Upload> out;
    for (const auto &id : ids) {
        if (auto u = storedUpload(id))
            out.push_back(*u);
    }
    return out;
}

// Gives the copy in memory, loading it on first use; null for an unknown id, which is not
// remembered. The caller must hold the lock and must not use the pointer after releasing it, since
// deleteUpload() and reopen() destroy the entry.
Upload *Storage::keptUpload(const std::string &uploadId)
{
    const auto kept = m_uploads.find(uploadId);
    if (kept != m_uploads.end())
        return &kept->second;
    auto stored = storedUpload(uploadId);
    return stored ? &(m_uploads[uploadId] = std::move(*stored)) : nullptr;
}

// Returns a copy, which stays valid after the lock is released but does not follow later changes.
// uploadOwner(), uploadFile() and readUpload() avoid copying the whole file list.
std::optional<Upload> Storage::upload(const std::string &uploadId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Upload *kept = keptUpload(uploadId);
    return kept ? std::optional<Upload>(*kept) : std::nullopt;
}

std::optional<int64_t> Storage::uploadOwner(const std::string &uploadId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Upload *kept = keptUpload(uploadId);
    return kept ? std::optional<int64_t>(kept->ownerId) : std::nullopt;
}

std::optional<UploadFile> Storage::uploadFile(const std::string &uploadId, int64_t fileId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Upload *kept = keptUpload(uploadId);
    const UploadFile *file = kept ? kept->file(fileId) : nullptr;
    return file ? std::optional<UploadFile>(*file) : std::nullopt;
}

// Runs the callback on the kept upload without copying it. The lock is held meanwhile, so the
// callback should be short and must not keep the reference. For an unknown id it is not called and
// the result is false.
bool Storage::readUpload(const std::string &uploadId, const std::function<void(const Upload &)> &read)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const Upload *kept = keptUpload(uploadId);
    if (kept)
        read(*kept);
    return kept != nullptr;
}

// Saves the progress of one file: byte count, chunk count and calculated digest. Its name, size
// and expected md5 are not written, even if they differ in the argument.
void Storage::updateUploadFile(const std::string &uploadId, const UploadFile &file)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Fetched before the UPDATE so that it still shows the old byte count. Loaded afterwards, it
    // would already hold the new one, and the old remainder would stay in the owner's set.
    Upload *upload = keptUpload(uploadId);
    UploadFile *kept = upload ? upload->file(file.fileId) : nullptr;
    Statement(
        m_db,
        "UPDATE upload_files SET uploaded_bytes=?1, chunks=?2, calculated_md5=?3 WHERE upload_id=?4 AND file_id=?5")
        .integer(1, file.uploadedBytes)
        .integer(2, file.chunks)
        .text(3, file.calculatedMd5)
        .text(4, uploadId)
        .integer(5, file.fileId)
        .run();
    if (!kept)
        return;
    // Must come before the fields are overwritten, as it needs the old count. For a file of 1000
    // bytes going from 400 to 700 received, the entry 600 is replaced by 300.
    keepRemainder(upload->ownerId, kept->size - kept->uploadedBytes, kept->size - file.uploadedBytes);
    kept->uploadedBytes = file.uploadedBytes;
    kept->chunks = file.chunks;
    kept->calculatedMd5 = file.calculatedMd5;
}

void Storage::setUploadFinalized(const std::string &uploadId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement(m_db, "UPDATE uploads SET finalized=1 WHERE upload_id=?1").text(1, uploadId).run();
    // Only an upload already in memory needs the flag set; one loaded later gets it from the
    // database.
    const auto kept = m_uploads.find(uploadId);
    if (kept != m_uploads.end())
        kept->second.finalized = true;
}

void Storage::deleteUpload(const std::string &uploadId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Loaded before the rows are deleted, because the owner and the missing byte counts are needed
    // afterwards to correct the remainders.
    const Upload *kept = keptUpload(uploadId);
    Transaction tx(m_db);
    Statement(m_db, "DELETE FROM upload_files WHERE upload_id=?1").text(1, uploadId).run();
    Statement(m_db, "DELETE FROM uploads WHERE upload_id=?1").text(1, uploadId).run();
    tx.commit();
    if (!kept)
        return;
    // Takes each unfinished file out of the owner's set; for a complete one both values are 0 and
    // nothing happens. The entry is erased last because kept points into it.
    for (const auto &f : kept->files)
        keepRemainder(kept->ownerId, f.size - f.uploadedBytes, 0);
    m_uploads.erase(uploadId);
}

// Records at most one delivery for a stored upload. A repeated call returns the id of the first
// one with false and neither adds rows nor counts another send. Otherwise the delivery, its files,
// the link from the upload and the send counter are written together, and the result is the new id
// with true.
std::pair<int64_t, bool> Storage::recordDelivery(Delivery delivery)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction tx(m_db);
    {
        Statement s(m_db, "SELECT delivery_id FROM uploads WHERE upload_id=?1");
        s.text(1, delivery.uploadId);
        if (s.step() && s.integer(0) != 0)
            return { s.integer(0), false };
    }
    std::string recipients;
    // Joined with line breaks, which deliveries() splits again, so a recipient must not contain
    // one. "a" and "b" are stored as "a\nb".
    for (const auto &r : delivery.recipients)
        recipients += (recipients.empty() ? "" : "\n") + r;
    Statement(
        m_db,
        "INSERT INTO deliveries(owner_id, upload_id, recipients_text, recipients, subject, message, has_password, "
        "password_hash, downloads_limit, expiration_limit, created) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)")
        .integer(1, delivery.ownerId)
        .text(2, delivery.uploadId)
        .text(3, delivery.recipientsText)
        .text(4, recipients)
        .text(5, delivery.subject)
        .text(6, delivery.message)
        .integer(7, delivery.hasPassword ? 1 : 0)
        .text(8, delivery.passwordHash)
        .integer(9, delivery.downloadsLimit)
        .integer(10, delivery.expirationLimit)
        .integer(11, delivery.created)
        .run();
    // Read before the file rows are inserted, since each of those changes the last insert id.
    const int64_t id = sqlite3_last_insert_rowid(m_db);
    for (const auto &f : delivery.files) {
        Statement(m_db,
                  "INSERT INTO delivery_files(delivery_id, file_id, name, size, md5, description) "
                  "VALUES(?1,?2,?3,?4,?5,?6)")
            .integer(1, id)
            .integer(2, f.fileId)
            .text(3, f.name)
            .integer(4, f.size)
            .text(5, f.md5)
            .text(6, f.description)
            .run();
    }
    Statement(m_db, "UPDATE uploads SET delivery_id=?1 WHERE upload_id=?2")
        .integer(1, id)
        .text(2, delivery.uploadId)
        .run();
    // Incremented inside the statement, so the count does not depend on a User read earlier.
    Statement(m_db, "UPDATE users SET sends_used=sends_used+1 WHERE user_id=?1").integer(1, delivery.ownerId).run();
    tx.commit();
    const auto kept = m_uploads.find(delivery.uploadId);
    if (kept != m_uploads.end())
        kept->second.deliveryId = id;
    return { id, true };
}

// Lists the deliveries of all owners in order of id. The password hash is not read, only whether
// there is one.
std::vector<Delivery> Storage::deliveries()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Delivery> out;
    Statement s(m_db,
                "SELECT delivery_id, owner_id, upload_id, recipients_text, recipients, subject, message, has_password, "
                "downloads_limit, expiration_limit, created FROM deliveries ORDER BY delivery_id");
    while (s.step()) {
        Delivery d;
        d.id = s.integer(0);
        d.ownerId = s.integer(1);
        d.uploadId = s.text(2);
        d.recipientsText = s.text(3);
        const std::string list = s.text(4);
        size_t pos = 0;
        // For "a\nbc" the first round takes "a" and moves to 2, the second finds no further break,
        // takes "bc" up to 4 and moves to 5, which ends the loop. An empty text gives no
        // recipients.
        while (pos < list.size()) {
            size_t end = list.find('\n', pos);
            if (end == std::string::npos)
                end = list.size();
            d.recipients.push_back(list.substr(pos, end - pos));
            pos = end + 1;
        }
        d.subject = s.text(5);
        d.message = s.text(6);
        d.hasPassword = s.integer(7) != 0;
        d.downloadsLimit = s.integer(8);
        d.expirationLimit = s.integer(9);
        d.created = s.integer(10);
        out.push_back(d);
    }
    for (auto &d : out) {
        Statement f(m_db,
                    "SELECT file_id, name, size, md5, description FROM delivery_files WHERE delivery_id=?1 "
                    "ORDER BY file_id");
        f.integer(1, d.id);
        while (f.step()) {
            DeliveryFile file;
            file.fileId = f.integer(0);
            file.name = f.text(1);
            file.size = f.integer(2);
            file.md5 = f.text(3);
            file.description = f.text(4);
            d.files.push_back(file);
        }
    }
    return out;
}

// Places the files of an upload once. False means that the upload is unknown or was placed before,
// and then nothing is inserted. On success each element of files has received its new id, which
// the caller can use from there.
bool Storage::placeFiles(const std::string &uploadId, std::vector<PlacedFile> &files)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Transaction tx(m_db);
    {
        Statement s(m_db, "SELECT placed FROM uploads WHERE upload_id=?1");
        s.text(1, uploadId);
        if (!s.step() || s.integer(0) != 0)
            return false;
    }
    for (auto &f : files) {
        Statement(m_db,
                  "INSERT INTO placed_files(owner_id, folder_id, upload_id, file_id, name, size, md5, description, "
                  "created) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)")
            .integer(1, f.ownerId)
            .integer(2, f.folderId)
            .text(3, f.uploadId)
            .integer(4, f.fileId)
            .text(5, f.name)
            .integer(6, f.size)
            .text(7, f.md5)
            .text(8, f.description)
            .integer(9, f.created)
            .run();
        // Read right after each insert, before the next one replaces it.
        f.id = sqlite3_last_insert_rowid(m_db);
    }
    Statement(m_db, "UPDATE uploads SET placed=1 WHERE upload_id=?1").text(1, uploadId).run();
    tx.commit();
    // Memory follows only after the commit, so a rolled-back placement does not leave the upload
    // marked as placed.
    const auto kept = m_uploads.find(uploadId);
    if (kept != m_uploads.end())
        kept->second.placed = true;
    return true;
}

std::vector<PlacedFile> Storage::placedFiles()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<PlacedFile> out;
    Statement s(m_db,
                "SELECT placed_id, owner_id, folder_id, upload_id, file_id, name, size, md5, description, created "
                "FROM placed_files ORDER BY placed_id");
    while (s.step()) {
        PlacedFile f;
        f.id = s.integer(0);
        f.ownerId = s.integer(1);
        f.folderId = s.integer(2);
        f.uploadId = s.text(3);
        f.fileId = s.integer(4);
        f.name = s.text(5);
        f.size = s.integer(6);
        f.md5 = s.text(7);
        f.description = s.text(8);
        f.created = s.integer(9);
        out.push_back(f);
    }
    return out;
}

// An absent key gives no value, which differs from a key stored with an empty text.
std::optional<std::string> Storage::setting(const std::string &key)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement s(m_db, "SELECT value FROM settings WHERE key=?1");
    s.text(1, key);
    if (s.step())
        return s.text(0);
    return std::nullopt;
}

void Storage::setSetting(const std::string &key, const std::string &value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement(m_db,
              "INSERT INTO settings(key, value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value")
        .text(1, key)
        .text(2, value)
        .run();
}
