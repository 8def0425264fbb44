#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/ChangeChannel.h"
#include "runtime/Error.h"
#include "runtime/Task.h"
#include "runtime/Uuid.h"

namespace talvo {

// One row of the account's "commands" table.
struct CommandRow {
    Uuid id;
    Uuid userId;
    std::string name;
    std::string prompt;
    std::string letter;
    std::optional<long long> sortOrder;
    // When the service last wrote the row, in its own words; the service sets it, and rows this
    // application writes leave it out. Edits made offline are applied only to the row as it was
    // when they were made.
    std::optional<std::string> updatedAt;

    friend bool operator==(const CommandRow&, const CommandRow&) = default;
};

// The columns an edit of an existing command changed; the others are left as the service has
// them.
struct CommandChanges {
    std::optional<std::string> name;
    std::optional<std::string> prompt;
    std::optional<std::string> letter;

    friend bool operator==(const CommandChanges&, const CommandChanges&) = default;
};

// What became of an edit of an existing row.
enum class UpdateOutcome {
    applied = 1,
    superseded,  // the row changed on the service after the edit was made: the service's wins
    gone,        // the row was deleted meanwhile; it is not brought back
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::applied;
    // `applied`: the row's new time on the service, when it said; later edits build on it.
    std::optional<std::string> updatedAt;
};

// The hosted database's "commands" table and its change feed, as the command store uses them.
// Main thread only.
class CommandTable {
  public:
    // The domain of a failure the service will answer the same way however often it is asked
    // (a refused row, a broken rule): such an edit is given up rather than sent again.
    static constexpr const char* kRefusedDomain = "CommandRefused";

    virtual ~CommandTable() = default;
    // The user's rows by ascending sort order, rows without one last.
    virtual Task<Expected<std::vector<CommandRow>>> select(Uuid userId) = 0;
    // All rows in one request, all or nothing.
    virtual Task<Expected<Done>> insert(std::vector<CommandRow> rows) = 0;
    // Inserts the row or replaces the one with its id.
    virtual Task<Expected<Done>> upsert(CommandRow row) = 0;
    // Writes `changes` into the row with `id`, only if the service still has it as it was at
    // `madeAt` (any time when none).
    virtual Task<Expected<UpdateResult>> update(Uuid id, CommandChanges changes,
                                                std::optional<std::string> madeAt) = 0;
    virtual Task<Expected<Done>> remove(Uuid id) = 0;
    // A change channel named `name` on the table under `filter` (e.g. "user_id=eq.<id>").
    virtual std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) = 0;
};

}  // namespace talvo
