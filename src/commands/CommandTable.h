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

    friend bool operator==(const CommandRow&, const CommandRow&) = default;
};

// The hosted database's "commands" table and its change feed, as the command store uses them.
// Main thread only.
class CommandTable {
  public:
    virtual ~CommandTable() = default;
    // The user's rows by ascending sort order, rows without one last.
    virtual Task<Expected<std::vector<CommandRow>>> select(Uuid userId) = 0;
    // All rows in one request, all or nothing.
    virtual Task<Expected<Done>> insert(std::vector<CommandRow> rows) = 0;
    // Inserts the row or replaces the one with its id.
    virtual Task<Expected<Done>> upsert(CommandRow row) = 0;
    virtual Task<Expected<Done>> remove(Uuid id) = 0;
    // A change channel named `name` on the table under `filter` (e.g. "user_id=eq.<id>").
    virtual std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) = 0;
};

}  // namespace talvo
