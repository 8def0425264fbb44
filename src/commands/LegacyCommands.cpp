// The list kept on this computer before commands lived with the account, moved into the
// account's table once.

#include <algorithm>

#include "commands/CommandStore.h"
#include "runtime/Json.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("CommandStore");

}  // namespace

// All or nothing: a single entry with a missing member, a non-string value or a bad id voids the
// whole list, so a partly read list is never taken for the complete one. "[]" gives an empty list,
// while "{}" or text that is not JSON gives none.
std::optional<std::vector<DictationCommand>> decodeLegacyCommands(const std::string& data) {
    const Json array = Json::parse(data, nullptr, false);
    if (!array.is_array()) {
        return std::nullopt;
    }
    std::vector<DictationCommand> commands;
    for (const Json& entry : array) {
        if (!entry.is_object()) {
            return std::nullopt;
        }
        for (const char* member : {"id", "name", "prompt", "letter"}) {
            if (!entry.contains(member) || !entry[member].is_string()) {
                return std::nullopt;
            }
        }
        const auto id = Uuid::parse(entry["id"].get<std::string>());
        if (!id) {
            return std::nullopt;
        }
        commands.push_back({*id, entry["name"], entry["prompt"], entry["letter"]});
    }
    return commands;
}

Task<> CommandStore::migrateLegacyCommands(Uuid userId) {
    // Taken before the first await, since the store may be destroyed during any of them. After
    // each one the token is checked first, because the user check beside it already reads a
    // member.
    const auto alive = owner_.token();
    std::optional<std::vector<CommandRow>> loaded = co_await loadRowsFromSupabase(userId);
    if (alive.expired() || currentUserId_ != userId || !loaded) {
        // Without the account's rows the migration cannot tell what is new; it runs at the next
        // sign-in, and the list stays as it is until a reload succeeds.
        co_return;
    }
    const std::vector<CommandRow> rows = std::move(*loaded);
    const std::optional<std::string> legacyData = defaults_.data(kLegacyDefaultsKey);
    const std::optional<std::vector<DictationCommand>> legacy =
        defaults_.boolean(kMigrationDoneKey) || !legacyData ? std::nullopt
                                                            : decodeLegacyCommands(*legacyData);
    // Nothing to move: already done, no stored list, an unreadable one or an empty one. The
    // preferences are left as they are.
    if (!legacy || legacy->empty()) {
        show(rows);
        co_return;
    }
    kLog.info("migrating %{public}ld legacy commands to Supabase", legacy->size());
    std::vector<DictationCommand> toUpload;
    for (const DictationCommand& command : *legacy) {
        // Skipping ids the account already has makes a repeated run harmless, for instance when an
        // earlier insert arrived but its reply did not.
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const CommandRow& row) { return row.id == command.id; })) {
            toUpload.push_back(command);
        }
    }
    if (toUpload.empty()) {
        defaults_.setBoolean(kMigrationDoneKey, true);
        defaults_.remove(kLegacyDefaultsKey);
        show(rows);
        co_return;
    }
    // New rows go after the existing ones: sort orders 0, 4 and none give a base of 5, so two
    // uploads get 5 and 6. An empty table starts at 0.
    long long base = 0;
    for (const CommandRow& row : rows) {
        if (row.sortOrder) {
            base = std::max(base, *row.sortOrder + 1);
        }
    }
    std::vector<CommandRow> newRows;
    for (std::size_t i = 0; i < toUpload.size(); ++i) {
        CommandRow row = rowFor(toUpload[i], base + static_cast<long long>(i));
        row.userId = userId;
        newRows.push_back(std::move(row));
    }
    Expected<Done> inserted = co_await table_.insert(newRows);
    // The done flag stays unset here even if the insert succeeded; the next run finds those ids in
    // the account and only then sets it.
    if (alive.expired() || currentUserId_ != userId) {
        co_return;
    }
    if (!inserted) {
        kLog.error("legacy migration failed: %{public}s", inserted.error().description);
        // Shown first, because it replaces the whole list; the commands not uploaded are then
        // appended so that the user still sees them. The flag and the local data stay, so a later
        // sign-in tries again.
        show(rows);
        std::vector<DictationCommand> merged = commands_();
        merged.insert(merged.end(), toUpload.begin(), toUpload.end());
        commands_ = std::move(merged);
        co_return;
    }
    defaults_.setBoolean(kMigrationDoneKey, true);
    defaults_.remove(kLegacyDefaultsKey);
    kLog.info("legacy migration complete (%{public}ld rows uploaded)", newRows.size());
    std::optional<std::vector<CommandRow>> reloaded = co_await loadRowsFromSupabase(userId);
    if (!alive.expired() && currentUserId_ == userId) {
        show(reloaded ? *reloaded : rows);
    }
}

}  // namespace talvo
