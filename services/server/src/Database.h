#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace talvo::server {

// A value bound to or read from SQL. Values from requests reach SQLite only this way, never as
// SQL text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlRow = std::vector<SqlValue>;

// Why a store refused, in terms the HTTP layer answers by, whatever the engine.
enum class StorageFailure {
    full,         // no room for the write: nothing of it was kept
    conflict,     // a uniqueness or other constraint: the row is someone else's already
    unavailable,  // the store could not be reached or stayed locked: worth a retry
    other,
};

struct StorageError : std::runtime_error {
    StorageError(const std::string& message, StorageFailure failure)
        : std::runtime_error(message), failure(failure) {}
    StorageFailure failure;
};

// The kind of an SQLite result code (extended or primary).
StorageFailure storageFailureOf(int sqliteCode);

// One SQLite connection, used by one thread at a time (callers hold `lock()`).
class Database {
  public:
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    void execute(const std::string& sql);
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& parameters = {});
    // Rows changed by the last statement.
    int changes() const;

    // Runs `work` inside a transaction; rolls back if it throws.
    template <class F>
    auto transaction(F work) {
        auto guard = lock();
        execute("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                execute("COMMIT");
            } else {
                auto result = work();
                execute("COMMIT");
                return result;
            }
        } catch (...) {
            // SQLite may have rolled back already (a full disk does); a second ROLLBACK would
            // fail and hide why.
            if (!sqlite3_get_autocommit(db_)) {
                execute("ROLLBACK");
            }
            throw;
        }
    }

  private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

// Writes a consistent copy of the SQLite store at `source` to `target` while servers may be
// writing to it: the copy appears whole under its name or not at all, readable by its owner only.
// Throws StorageError when the store is missing or the copy cannot be written.
void backupDatabase(const std::string& source, const std::string& target);

std::optional<std::string> text(const SqlValue& value);
std::optional<std::int64_t> integer(const SqlValue& value);

}  // namespace talvo::server
