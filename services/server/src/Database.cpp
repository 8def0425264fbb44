/*
 * Runs SQL over one SQLite connection and turns SQLite's result codes into the few failure kinds
 * callers act on. Statements with values go through a prepare, bind, step and finalize cycle that
 * returns whole rows as variants; setup and transaction control go through a plain exec. Both
 * raise the same error type, so a failure inside a transaction unwinds to its rollback. The backup
 * uses two connections of its own and shares no state with a live object, so it can run beside one
 * that is writing.
 */
#include "Database.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace talvo::server {

// Extended codes keep the primary code in their low byte, so the mask lets one case cover a whole
// family: the unique-constraint code 2067 & 0xff is 19, SQLITE_CONSTRAINT.
StorageFailure storageFailureOf(int sqliteCode) {
    switch (sqliteCode & 0xff) {
        case SQLITE_FULL:
            return StorageFailure::full;
        case SQLITE_CONSTRAINT:
            return StorageFailure::conflict;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
            return StorageFailure::unavailable;
        default:
            return StorageFailure::other;
    }
}

Database::Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message lives in it,
        // so it is copied before the close. The destructor does not run when the constructor
        // throws here.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StorageError("cannot open " + path + ": " + message, StorageFailure::unavailable);
    }
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    execute("PRAGMA journal_mode=WAL");
    // With the write-ahead log this syncs at checkpoints and not at each commit: a power cut may
    // lose the latest commits but does not corrupt the file.
    execute("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, so it has to be set on each open.
    execute("PRAGMA foreign_keys=ON");
}

Database::~Database() {
    sqlite3_close(db_);
}

// Takes no lock itself, unlike query(), so the caller must already hold it. The SQL may hold
// several statements; rows they produce are dropped.
void Database::execute(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StorageError(message, storageFailureOf(sqlite3_extended_errcode(db_)));
    }
}

std::vector<SqlRow> Database::query(const std::string& sql,
                                    const std::vector<SqlValue>& parameters) {
    // The mutex is recursive, so a query inside transaction(), which already holds it, does not
    // deadlock.
    auto guard = lock();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw StorageError(sqlite3_errmsg(db_), storageFailureOf(sqlite3_extended_errcode(db_)));
    }
    // Finalizes the statement on each way out, including the throw from a failed step.
    struct Finalize {
        sqlite3_stmt* s;
        ~Finalize() { sqlite3_finalize(s); }
    } finalize{statement};
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // SQLite counts parameters from 1, so parameters[0] binds to the first placeholder.
        const int index = static_cast<int>(i + 1);
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<V, std::int64_t>) {
                    sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<V, double>) {
                    sqlite3_bind_double(statement, index, value);
                } else {
                    // SQLITE_TRANSIENT makes SQLite copy the bytes, and the explicit length keeps
                    // any zero bytes inside the text.
                    sqlite3_bind_text(statement, index, value.data(),
                                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
                }
            },
            parameters[i]);
    }
    std::vector<SqlRow> rows;
    for (;;) {
        const int step = sqlite3_step(statement);
        // A statement that yields no rows arrives here on its first step, so writes return an
        // empty vector.
        if (step == SQLITE_DONE) {
            break;
        }
        if (step != SQLITE_ROW) {
            throw StorageError(sqlite3_errmsg(db_),
                               storageFailureOf(sqlite3_extended_errcode(db_)));
        }
        SqlRow row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            switch (sqlite3_column_type(statement, column)) {
                case SQLITE_NULL:
                    row.emplace_back(nullptr);
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(
                        static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
                    break;
                case SQLITE_FLOAT:
                    row.emplace_back(sqlite3_column_double(statement, column));
                    break;
                // Text and blobs both become strings, sized by byte count and not by a terminator.
                default:
                    row.emplace_back(std::string(
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Reads a counter of the connection without locking: hold lock() across the write and this call,
// or another thread's write may be the one counted.
int Database::changes() const {
    return sqlite3_changes(db_);
}

void backupDatabase(const std::string& source, const std::string& target) {
    // Closes its handle on each exit; closing a null handle does nothing.
    struct Connection {
        sqlite3* db = nullptr;
        ~Connection() { sqlite3_close(db); }
    };
    Connection from;
    // Read-only and never created: a mistyped folder is an error, not an empty copy.
    if (sqlite3_open_v2(source.c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        throw StorageError(
            "cannot open " + source + ": " + (from.db ? sqlite3_errmsg(from.db) : "out of memory"),
            StorageFailure::unavailable);
    }
    sqlite3_busy_timeout(from.db, 5000);
    // Written beside the target under a name of its own (readable by the owner only) and renamed
    // over it, so that a copy cut short never passes for one.
    std::string partial = target + ".partial-XXXXXX";
    // mkstemp fills in the X's in place, so from here on `partial` holds the real file name. Being
    // in the target's folder keeps the later rename within one filesystem.
    const int fd = ::mkstemp(partial.data());
    if (fd < 0) {
        // Saved first, because building the message may change errno.
        const int why = errno;
        throw StorageError("cannot create a file beside " + target + ": " + std::strerror(why),
                           why == ENOSPC ? StorageFailure::full : StorageFailure::other);
    }
    ::close(fd);  // SQLite takes an empty file for an empty database
    Connection to;
    const int opened = sqlite3_open_v2(partial.c_str(), &to.db, SQLITE_OPEN_READWRITE, nullptr);
    // Throws on each call. It closes the copy before deleting the file and clears the handle so
    // that the Connection destructor does not close it again.
    auto fail = [&](const std::string& what, int code) {
        const std::string message = what + ": " + sqlite3_errstr(code);
        sqlite3_close(to.db);
        to.db = nullptr;
        std::filesystem::remove(partial);
        throw StorageError(message, storageFailureOf(code));
    };
    if (opened != SQLITE_OK) {
        fail("cannot open " + partial, opened);
    }
    sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (backup == nullptr) {
        fail("cannot copy " + source, sqlite3_extended_errcode(to.db));
    }
    // One step: the copy is taken inside a single read of the source, so it is one moment of it
    // even while servers write (their writes go to the write-ahead log meanwhile).
    int step = sqlite3_backup_step(backup, -1);
    // Up to 50 pauses of 100 ms, about 5 seconds, besides the time spent in the busy timeout.
    // Other errors end the loop at once.
    for (int waited = 0; (step == SQLITE_BUSY || step == SQLITE_LOCKED) && waited < 50; ++waited) {
        sqlite3_sleep(100);
        step = sqlite3_backup_step(backup, -1);
    }
    // Called even after a failed step, since it releases the backup object. The step's own error
    // is the one reported when there is one.
    const int finished = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finished != SQLITE_OK) {
        fail("cannot copy " + source, step != SQLITE_DONE ? step : finished);
    }
    sqlite3_close(to.db);
    to.db = nullptr;
    std::error_code renamed;
    // Replaces an existing target in one move. The error_code form does not throw, which leaves
    // room to delete the partial file first.
    std::filesystem::rename(partial, target, renamed);
    if (renamed) {
        std::filesystem::remove(partial);
        throw StorageError("cannot put the copy at " + target + ": " + renamed.message(),
                           StorageFailure::other);
    }
}

// No conversion is made: an integer 5 or a null gives none, not "5".
std::optional<std::string> text(const SqlValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        return *s;
    }
    return std::nullopt;
}

// Strict in the same way: a double such as 5.0 gives none.
std::optional<std::int64_t> integer(const SqlValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        return *i;
    }
    return std::nullopt;
}

}  // namespace talvo::server
