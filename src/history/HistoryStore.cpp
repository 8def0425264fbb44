/*
 * Keeps dictations in an SQLite database, and each kept recording as a file named by its entry's
 * id in a folder beside it. The `audio_bytes` column ties the two: above zero, the entry has a
 * recording. Writes are ordered so that an interruption leaves at worst a stray file, which
 * `expire` sweeps away. Opening for writing makes private folders, checks the database and sets a
 * damaged one aside once before starting afresh. Row queries go through `Statement`, which does
 * nothing on a closed store, so reads then come back empty and writes report failure.
 */
#include "history/HistoryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("History");
namespace fs = std::filesystem;

// AUTOINCREMENT keeps SQLite from giving a deleted entry's id to a later one; as recordings are
// named by id, a leftover file cannot pass to a new entry. IF NOT EXISTS lets this run at each
// writable open.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS entries (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at REAL NOT NULL,
  route TEXT NOT NULL,
  command_letter TEXT NOT NULL DEFAULT '',
  command_name TEXT NOT NULL DEFAULT '',
  command_prompt TEXT NOT NULL DEFAULT '',
  transcript TEXT NOT NULL DEFAULT '',
  final_text TEXT,
  outcome TEXT NOT NULL,
  failure TEXT NOT NULL DEFAULT '',
  duration_ms INTEGER NOT NULL DEFAULT 0,
  audio_bytes INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS entries_by_time ON entries (created_at);
)";

// `entryFrom` reads these by position from 0, so a column added, removed or moved here needs the
// same change there.
constexpr const char* kColumns =
    "id, created_at, route, command_letter, command_name, command_prompt, transcript, "
    "final_text, outcome, failure, duration_ms, audio_bytes";

// One prepared statement, finalised when it goes; its values bound by position from 1.
class Statement {
  public:
    // With no database, or SQL that SQLite refuses, the statement stays null. SQLite rejects binds
    // to a null statement, and `step` and `run` test for it, so callers can chain binds without
    // checking first.
    Statement(sqlite3* database, const std::string& sql) {
        if (database != nullptr &&
            sqlite3_prepare_v2(database, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            kLog.error("history query refused: %{public}s", sqlite3_errmsg(database));
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    // A plain int would be ambiguous between this overload and the 64-bit one, so callers cast
    // integers to `std::int64_t`.
    Statement& bind(int index, double value) {
        sqlite3_bind_double(statement_, index, value);
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The `string_view` overload
    // relies on that, as it passes a temporary string that is gone before the statement runs.
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::string_view value) { return bind(index, std::string(value)); }
    // No value is stored as NULL and an empty string as '', which keeps "the text was not changed"
    // apart from "the assistant answered with nothing".
    Statement& bind(int index, const std::optional<std::string>& value) {
        if (value) {
            return bind(index, *value);
        }
        sqlite3_bind_null(statement_, index);
        return *this;
    }
    // Whether a row came; false at the end and on an error.
    bool step() { return statement_ != nullptr && sqlite3_step(statement_) == SQLITE_ROW; }
    // Runs a statement that gives no rows; whether it succeeded.
    bool run() { return statement_ != nullptr && sqlite3_step(statement_) == SQLITE_DONE; }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::string text(int column) const {
        // The text is fetched before its length, because fetching may convert the value and the
        // byte count must be that of the converted form. Using the count also keeps text that has
        // a zero byte inside.
        const auto* bytes = sqlite3_column_text(statement_, column);
        return bytes == nullptr
                   ? std::string()
                   : std::string(
                         reinterpret_cast<const char*>(bytes),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }

  private:
    sqlite3_stmt* statement_ = nullptr;
};

// The row must come from a query that selects `kColumns`, after a `step` that returned true. A
// route or outcome name that is not known does not lose the entry: it reads as a dictation, or as
// failed.
HistoryEntry entryFrom(const Statement& row) {
    HistoryEntry entry;
    entry.id = row.integer(0);
    entry.createdAt = row.real(1);
    entry.route = historyRouteFromName(row.text(2)).value_or(HistoryRoute::dictation);
    entry.commandLetter = row.text(3);
    entry.commandName = row.text(4);
    entry.commandPrompt = row.text(5);
    entry.transcript = row.text(6);
    if (!row.isNull(7)) {
        entry.finalText = row.text(7);
    }
    entry.outcome = historyOutcomeFromName(row.text(8)).value_or(HistoryOutcome::failed);
    entry.failure = row.text(9);
    entry.durationMs = static_cast<long>(row.integer(10));
    entry.audioBytes = row.integer(11);
    return entry;
}

// Only the owner reads or writes what the history holds: the folders are made 0700 and the
// files 0600 from the start, never wider for a moment. Whether `path` is such a folder.
bool ownerOnlyFolder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // `lstat` does not follow a symbolic link, so a link to a folder is refused even if its target
    // is the user's own. A folder that belongs to another user is refused too.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    // A folder that was already there may be wider: 0755 & 077 is 055, not zero, so it is narrowed
    // to 0700. One at 0700 is left alone.
    return (status.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

// Opens `path` for writing, made 0600 if it is new; -1 when it cannot be.
int openOwnerOnly(const fs::path& path, int flags) {
    // The mode applies only when the file is created; an existing file keeps its own. O_NOFOLLOW
    // makes the open fail if the last part of the path is a symbolic link.
    return ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// One `write` may take only part of the bytes, so the loop goes on from where it stopped, and a
// call interrupted by a signal is repeated. False can leave part of the data in the file; the
// caller removes it.
bool writeAll(int descriptor, const std::vector<std::uint8_t>& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The files of `folder`; none when it cannot be read. Never throws: a folder that changes while
// it is read ends the listing there.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end;
         it.increment(failed)) {
        files.push_back(it->path());
    }
    return files;
}

// What set aside damaged history is called: the name, ".damaged-" and the time.
constexpr std::string_view kSetAsideMark = ".damaged-";

// When a damaged history was set aside, from its name; none for other files.
std::optional<double> setAsideAt(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::size_t mark = name.find(kSetAsideMark);
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    try {
        // For a name ending in ".damaged-1700000000" this gives 1700000000, seconds since the
        // epoch as `setAside` wrote them. `stod` throws when no number follows the mark or it is
        // out of range, and such a file counts as not set aside.
        return std::stod(name.substr(mark + kSetAsideMark.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// SQLite's verdict on a failure: the file is not a sound database, rather than out of reach
// for now (busy, read-only, the disk full, refused).
bool isDamage(sqlite3* database) {
    // The low byte of an extended code is its primary code: 267, a kind of corruption, gives 11,
    // which is SQLITE_CORRUPT. Without a connection there is no verdict, so it is not damage.
    const int code = database != nullptr ? sqlite3_errcode(database) & 0xFF : SQLITE_OK;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

HistoryStore::HistoryStore(fs::path folder, Access access, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {
    // Read only makes no folder and no file, and never sets a damaged database aside. If the file
    // is missing or cannot be opened, the store just stays closed.
    if (access == Access::readOnly) {
        std::error_code missing;
        if (fs::exists(folder_ / kDatabaseName, missing)) {
            openDatabase(access);
        }
        return;
    }
    std::error_code failed;
    // Only the parents are made this way, with the usual permissions. The history folder itself is
    // left to `ownerOnlyFolder`, so that it never exists with a wider mode.
    fs::create_directories(folder_.parent_path(), failed);
    if (!ownerOnlyFolder(folder_) || !ownerOnlyFolder(folder_ / kRecordingsName)) {
        kLog.error("the history folder %{public}s cannot be made private; nothing is kept",
                   folder_.string());
        return;
    }
    // Only damage leads to a new database; one that is merely unavailable, say because it is
    // locked, is left in place. The second open is the last try: if it fails as well, the store
    // stays closed.
    if (openDatabase(access) == Opened::damaged && setAside("it could not be read")) {
        openDatabase(access);
    }
}

HistoryStore::~HistoryStore() {
    sqlite3_close(database_);
}

HistoryStore::Opened HistoryStore::openDatabase(Access access) {
    const fs::path path = folder_ / kDatabaseName;
    if (access == Access::readWrite) {
        // Made 0600 before SQLite sees it; its journals take the database's mode.
        const int made = openOwnerOnly(path, 0);
        if (made < 0) {
            kLog.error("the history could not be opened: %{public}s", std::strerror(errno));
            return Opened::unavailable;
        }
        ::close(made);
    }
    const int flags = access == Access::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // The verdict and the message both come from the connection, so they are read before it is
    // closed. SQLite usually hands back a connection even when opening fails, and that one has to
    // be closed too.
    const auto failed = [this](const char* what) {
        const Opened verdict = isDamage(database_) ? Opened::damaged : Opened::unavailable;
        if (verdict == Opened::unavailable) {
            kLog.error("the history could not be %{public}s: %{public}s; nothing is kept now", what,
                       database_ != nullptr ? sqlite3_errmsg(database_) : "no memory");
        }
        sqlite3_close(database_);
        database_ = nullptr;
        return verdict;
    };
    if (sqlite3_open_v2(path.c_str(), &database_, flags, nullptr) != SQLITE_OK) {
        return failed("opened");
    }
    // A busy writer (the running Talvo) is waited on a moment rather than failing a read.
    sqlite3_busy_timeout(database_, 1000);
    // A sound database gives a single row, "ok"; other text in the first row describes a problem
    // and counts as damage. With no row at all, SQLite's error code decides between damaged and
    // unavailable.
    bool sound = false;
    {
        // Finished before anything else runs: an unfinished statement holds a transaction open.
        Statement check(database_, "PRAGMA quick_check");
        if (check.step()) {
            sound = check.text(0) == "ok";
        } else {
            return failed("read");
        }
    }
    if (!sound) {
        sqlite3_close(database_);
        database_ = nullptr;
        return Opened::damaged;
    }
    // The journal beside the database, synchronised at checkpoints: a write costs no flush to
    // the disk, and a crash loses at most the last writes, never the database. What is deleted
    // is overwritten, not left in free pages.
    if (access == Access::readWrite &&
        (!execute("PRAGMA journal_mode=WAL") || !execute("PRAGMA synchronous=NORMAL") ||
         !execute("PRAGMA secure_delete=ON") || !execute(kSchema))) {
        return failed("written");
    }
    return Opened::open;
}

// Moves the damaged database out of the way under a name with the current time, which `setAsideAt`
// later reads to tell its age. True means that the name is free and an empty recordings folder is
// ready for a new database.
bool HistoryStore::setAside(const std::string& why) {
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const std::string suffix = std::string(kSetAsideMark) + std::to_string(stamp);
    const std::string database = kDatabaseName;
    std::error_code failed;
    // The database goes first: if it cannot be moved, nothing else has been touched and its
    // journals and recordings are still beside it.
    fs::rename(folder_ / database, folder_ / (database + suffix), failed);
    if (failed) {
        kLog.error("the damaged history could not be set aside (%{public}s); nothing is kept",
                   failed.message());
        return false;
    }
    // Its journals and recordings go with it, as they were: what they hold may yet be read.
    for (const std::string& part :
         {database + "-wal", database + "-shm", std::string(kRecordingsName)}) {
        // A journal is often not there, so a failed rename is passed over. The recordings must
        // move because a new database numbers from 1 again, and an old 1.wav would otherwise sit
        // under a new entry's name.
        std::error_code absent;
        fs::rename(folder_ / part, folder_ / (part + suffix), absent);
    }
    if (!ownerOnlyFolder(folder_ / kRecordingsName)) {
        return false;
    }
    kLog.error(
        "the history database was set aside as %{public}s%{public}s (%{public}s); a new "
        "one is started",
        kDatabaseName, suffix, why);
    return true;
}

// Without `before`, everything set aside goes; with it, only what is strictly older. `remove_all`
// is needed because a recordings folder set aside still has files in it.
void HistoryStore::removeSetAside(std::optional<double> before) {
    for (const fs::path& file : filesIn(folder_)) {
        const std::optional<double> at = setAsideAt(file);
        if (at && (!before || *at < *before)) {
            std::error_code ignored;
            fs::remove_all(file, ignored);
        }
    }
}

// TRUNCATE copies the journal into the database and then cuts the journal file to zero length. It
// needs the connection's own statements to be finished, so callers run it after theirs are.
void HistoryStore::checkpoint() {
    // The journal's copies of deleted rows go with it.
    execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// For SQL whose rows do not matter, as they are dropped. On a closed store SQLite refuses the call
// without setting a message, hence the fallback text.
bool HistoryStore::execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        kLog.error("history: %{public}s", message != nullptr ? message : "unknown error");
        sqlite3_free(message);
        return false;
    }
    return true;
}

fs::path HistoryStore::recordingPath(std::int64_t id) const {
    return folder_ / kRecordingsName / (std::to_string(id) + ".wav");
}

// The row goes in first, with `audio_bytes` at its default of 0, because its id names the
// recording. None is returned only when the row could not be written; if just the recording fails,
// the entry comes back with `audioBytes` 0 and its text is kept.
std::optional<HistoryEntry> HistoryStore::add(HistoryEntry entry,
                                              const std::vector<std::uint8_t>* wav) {
    Statement insert(database_,
                     "INSERT INTO entries (created_at, route, command_letter, command_name, "
                     "command_prompt, transcript, final_text, outcome, failure, duration_ms) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, entry.createdAt)
        .bind(2, historyRouteName(entry.route))
        .bind(3, entry.commandLetter)
        .bind(4, entry.commandName)
        .bind(5, entry.commandPrompt)
        .bind(6, entry.transcript)
        .bind(7, entry.finalText)
        .bind(8, historyOutcomeName(entry.outcome))
        .bind(9, entry.failure)
        .bind(10, static_cast<std::int64_t>(entry.durationMs));
    if (!insert.run()) {
        kLog.error("the dictation could not be written to the history: %{public}s",
                   database_ != nullptr ? sqlite3_errmsg(database_) : "no database");
        return std::nullopt;
    }
    // The caller's id and audio size are replaced by what the store really holds; the size is
    // raised again only once the file and its column are both written.
    entry.id = sqlite3_last_insert_rowid(database_);
    entry.audioBytes = 0;
    if (wav == nullptr || wav->empty()) {
        return entry;
    }
    // Written whole beside its final name, then renamed: a recording is never half there.
    const fs::path path = recordingPath(entry.id);
    fs::path partial = path;
    partial += ".part";
    {
        // O_TRUNC empties a partial file left by an interrupted write, whose old tail would
        // otherwise stay behind shorter new data.
        const int out = openOwnerOnly(partial, O_TRUNC);
        bool written = out >= 0 && writeAll(out, *wav);
        // `close` stands before `written` so that the descriptor is closed even after a failed
        // write. Its result counts as well, since some file systems report a write error only
        // there.
        written = out >= 0 && ::close(out) == 0 && written;
        std::error_code renamed;
        if (!written || (fs::rename(partial, path, renamed), renamed)) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            kLog.error("the recording could not be kept with the history (the disk may be full)");
            return entry;
        }
    }
    // The size is recorded only after the rename, so the row does not promise a recording that is
    // not yet there. If this update fails, the file is removed again to match the row's 0.
    Statement update(database_, "UPDATE entries SET audio_bytes = ? WHERE id = ?");
    update.bind(1, static_cast<std::int64_t>(wav->size())).bind(2, entry.id);
    if (!update.run()) {
        forgetRecording(entry.id);
        return entry;
    }
    entry.audioBytes = static_cast<std::int64_t>(wav->size());
    return entry;
}

std::vector<HistoryEntry> HistoryStore::newest(std::size_t limit) const {
    std::vector<HistoryEntry> entries;
    // The id settles the order of entries with the same time, later ones first. A limit of the
    // largest `size_t` becomes -1 in the bind, which SQLite takes as no limit.
    Statement query(database_, std::string("SELECT ") + kColumns +
                                   " FROM entries ORDER BY created_at DESC, id DESC LIMIT ?");
    query.bind(1, static_cast<std::int64_t>(limit));
    while (query.step()) {
        entries.push_back(entryFrom(query));
    }
    return entries;
}

std::optional<HistoryEntry> HistoryStore::find(std::int64_t id) const {
    Statement query(database_, std::string("SELECT ") + kColumns + " FROM entries WHERE id = ?");
    query.bind(1, id);
    if (!query.step()) {
        return std::nullopt;
    }
    return entryFrom(query);
}

// Looks only for the file, not at the entry's row, and gives none when it cannot be opened. The
// whole recording is read into memory.
std::optional<std::vector<std::uint8_t>> HistoryStore::recording(std::int64_t id) const {
    std::ifstream in(recordingPath(id), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void HistoryStore::forgetRecording(std::int64_t id) {
    std::error_code ignored;
    fs::remove(recordingPath(id), ignored);
}

// Stores the retry's text and gives up the recording, after which the entry is no longer
// retryable. The row is set to 0 bytes before the file goes, so an interruption between the two
// leaves a stray file and not a row that points at nothing.
bool HistoryStore::completeRetry(std::int64_t id, const std::string& transcript,
                                 const std::optional<std::string>& finalText) {
    Statement update(database_,
                     "UPDATE entries SET transcript = ?, final_text = ?, outcome = ?, "
                     "failure = '', audio_bytes = 0 WHERE id = ?");
    update.bind(1, transcript)
        .bind(2, finalText)
        .bind(3, historyOutcomeName(HistoryOutcome::retried))
        .bind(4, id);
    // An UPDATE that matches no row still succeeds, so the change count is what tells that the
    // entry was removed while the retry ran.
    if (!update.run() || sqlite3_changes(database_) != 1) {
        return false;
    }
    forgetRecording(id);
    return true;
}

bool HistoryStore::remove(std::int64_t id) {
    if (!removeEntry(id)) {
        return false;
    }
    checkpoint();
    return true;
}

// Leaves the checkpoint to the caller: `remove` does one for its entry, and `expire` a single one
// after the whole batch. The statement is also finalised on return, before that checkpoint runs.
bool HistoryStore::removeEntry(std::int64_t id) {
    Statement removal(database_, "DELETE FROM entries WHERE id = ?");
    removal.bind(1, id);
    if (!removal.run() || sqlite3_changes(database_) != 1) {
        return false;
    }
    forgetRecording(id);
    return true;
}

// The rows go first, and if that fails nothing else is touched, so the entries keep their
// recordings. The checkpoint comes after VACUUM because, with this journal mode, the rebuilt pages
// pass through the journal too.
void HistoryStore::clear() {
    if (!execute("DELETE FROM entries")) {
        return;
    }
    for (const fs::path& file : filesIn(folder_ / kRecordingsName)) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
    removeSetAside(std::nullopt);
    // The deleted rows' bytes are not left in the database's free pages or its journal either.
    execute("VACUUM");
    checkpoint();
}

// Applies the limits in order: age, number of entries, then total size of recordings; after that
// it sweeps stray files. None for the age skips that step and the removal of damaged histories,
// but the other limits still hold. Returns how many entries went, not counting those that lost
// only their recording.
std::size_t HistoryStore::expire(double now, std::optional<double> maxAgeSeconds) {
    if (!isOpen()) {
        return 0;
    }
    const std::size_t before = count();
    std::vector<std::int64_t> gone;
    const auto collect = [&](Statement& query) {
        while (query.step()) {
            gone.push_back(query.integer(0));
        }
    };
    if (maxAgeSeconds) {
        // With `now` 1000000 and an age of 86400, entries made before 913600 go. The second
        // condition is for an age of 0: it matches all rows, even those stamped later than `now`
        // because the clock was set back.
        Statement old(database_, "SELECT id FROM entries WHERE created_at < ? OR ? <= 0");
        old.bind(1, now - *maxAgeSeconds).bind(2, *maxAgeSeconds);
        collect(old);
    }
    // OFFSET skips the newest entries, which stay, and LIMIT -1 means no limit on the rest. With a
    // limit of 3 and five entries, the two oldest are selected.
    Statement beyond(database_,
                     "SELECT id FROM entries ORDER BY created_at DESC, id DESC LIMIT -1 OFFSET ?");
    beyond.bind(1, static_cast<std::int64_t>(limits_.entries));
    collect(beyond);
    // The ids were gathered first so that no row is deleted under a running SELECT. An id can be
    // there twice, too old and beyond the limit; the second removal matches no row and changes
    // nothing.
    for (const std::int64_t id : gone) {
        removeEntry(id);
    }
    // The oldest recordings beyond the limit go; their entries stay, without a retry.
    std::int64_t kept = 0;
    Statement recordings(database_,
                         "SELECT id, audio_bytes FROM entries WHERE audio_bytes > 0 "
                         "ORDER BY created_at DESC, id DESC");
    std::vector<std::int64_t> dropped;
    while (recordings.step()) {
        kept += recordings.integer(1);
        // The sum runs from the newest and also counts what is dropped, so once it is over the
        // limit all older recordings go. With a limit of 100 and sizes 60, 50 and 10, the sums are
        // 60, 110 and 120: the last two go, although 60 + 10 would fit.
        if (kept > limits_.audioBytes) {
            dropped.push_back(recordings.integer(0));
        }
    }
    for (const std::int64_t id : dropped) {
        Statement forget(database_, "UPDATE entries SET audio_bytes = 0 WHERE id = ?");
        forget.bind(1, id);
        // The file is removed only when the row no longer claims it; if the update fails, both
        // stay as they were.
        if (forget.run()) {
            forgetRecording(id);
        }
    }
    // Recordings of no entry: a write that was cut off, or an entry removed by hand.
    std::set<std::string> named;
    Statement withAudio(database_, "SELECT id FROM entries WHERE audio_bytes > 0");
    while (withAudio.step()) {
        // The names must be formed just as in `recordingPath`, or recordings in use would be
        // swept. A leftover ".part" file never matches, so it goes too.
        named.insert(std::to_string(withAudio.integer(0)) + ".wav");
    }
    for (const fs::path& file : filesIn(folder_ / kRecordingsName)) {
        if (named.count(file.filename().string()) == 0) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    // A history set aside as damaged goes as its entries would have.
    if (maxAgeSeconds) {
        removeSetAside(now - *maxAgeSeconds);
    }
    // Counted from the table and not from `gone`, where an id may stand twice.
    const std::size_t removed = before - count();
    if (removed > 0) {
        checkpoint();
    }
    return removed;
}

std::size_t HistoryStore::count() const {
    Statement query(database_, "SELECT COUNT(*) FROM entries");
    return query.step() ? static_cast<std::size_t>(query.integer(0)) : 0;
}

// The sum over no rows is NULL, which COALESCE turns into 0. It adds up the recorded sizes and
// does not look at the files.
std::int64_t HistoryStore::audioBytes() const {
    Statement query(database_, "SELECT COALESCE(SUM(audio_bytes), 0) FROM entries");
    return query.step() ? query.integer(0) : 0;
}

}  // namespace talvo
