#include "commands/CommandStore.h"

#include "runtime/Json.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("CommandStore");

std::vector<DictationCommand> commandsFrom(const std::vector<CommandRow>& rows) {
    std::vector<DictationCommand> commands;
    for (const CommandRow& row : rows) {
        commands.push_back({row.id, row.name, row.prompt, row.letter});
    }
    return commands;
}

// Leaves a channel after its store is gone.
Task<> leaveDetached(std::unique_ptr<ChangeChannel> channel) {
    co_await channel->unsubscribe();
}

}  // namespace

std::optional<KeyCode> keyCodeForLetter(const std::string& letter) {
    if (letter.empty()) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(letter[0]);
    if (first >= 0x80) {
        return std::nullopt;  // not ASCII, so not in the table whatever its case
    }
    return keyCodeForCharacter(static_cast<char32_t>(std::tolower(first)));
}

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

CommandStore::CommandStore(MainQueue& queue, AccountState& auth, CommandTable& table,
                           Preferences& defaults)
    : queue_(queue), auth_(auth), table_(table), defaults_(defaults) {
    // Each status is handled to the end before the next, in the order they come.
    authObservation_ = auth_.status().observe(owner_.bind([this](const AuthStatus& status) {
        pendingStatuses_.push_back(status);
        if (!std::exchange(followingAuth_, true)) {
            spawn(queue_, followAuth(this, owner_.token()));
        }
    }));
}

CommandStore::~CommandStore() {
    authObservation_.cancel();
    realtimeSubscriptions_.clear();
    if (realtimeChannel_) {
        spawn(queue_, leaveDetached(std::move(realtimeChannel_)));
    }
}

Task<> CommandStore::followAuth(CommandStore* store, std::weak_ptr<const int> alive) {
    while (!alive.expired() && !store->pendingStatuses_.empty()) {
        const AuthStatus status = store->pendingStatuses_.front();
        store->pendingStatuses_.pop_front();
        co_await store->handleAuthChange(status);
    }
    if (!alive.expired()) {
        store->followingAuth_ = false;
    }
}

Task<> CommandStore::handleAuthChange(AuthStatus status) {
    const auto alive = owner_.token();
    switch (status.kind()) {
        case AuthStatus::Kind::unknown:
        case AuthStatus::Kind::working:
            co_return;
        case AuthStatus::Kind::signedIn: {
            const std::optional<Session>& session = auth_.session()();
            if (!session) {
                kLog.error("signedIn but no session.user.id — skipping load");
                co_return;
            }
            const Uuid userId = session->userId;
            if (currentUserId_ == userId) {
                co_return;
            }
            currentUserId_ = userId;
            co_await migrateLegacyCommands(userId);
            if (alive.expired()) {
                co_return;
            }
            co_await subscribeRealtime(userId);
            co_return;
        }
        case AuthStatus::Kind::signedOut:
        case AuthStatus::Kind::pendingEmailConfirmation:
            currentUserId_.reset();
            commands_ = std::vector<DictationCommand>{};
            co_await teardownRealtime();
            co_return;
    }
}

Task<std::vector<CommandRow>> CommandStore::loadRowsFromSupabase(Uuid userId) {
    Expected<std::vector<CommandRow>> rows = co_await table_.select(userId);
    if (!rows) {
        kLog.error("loadRowsFromSupabase failed: %{public}s", rows.error().description);
        co_return std::vector<CommandRow>{};
    }
    co_return std::move(*rows);
}

Task<> CommandStore::migrateLegacyCommands(Uuid userId) {
    const auto alive = owner_.token();
    std::vector<CommandRow> rows = co_await loadRowsFromSupabase(userId);
    if (alive.expired()) {
        co_return;
    }
    const std::optional<std::string> legacyData = defaults_.data(kLegacyDefaultsKey);
    const std::optional<std::vector<DictationCommand>> legacy =
        defaults_.boolean(kMigrationDoneKey) || !legacyData ? std::nullopt
                                                            : decodeLegacyCommands(*legacyData);
    if (!legacy || legacy->empty()) {
        commands_ = commandsFrom(rows);
        co_return;
    }
    kLog.info("migrating %{public}ld legacy commands to Supabase", legacy->size());
    std::vector<DictationCommand> toUpload;
    for (const DictationCommand& command : *legacy) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const CommandRow& row) { return row.id == command.id; })) {
            toUpload.push_back(command);
        }
    }
    if (toUpload.empty()) {
        defaults_.setBoolean(kMigrationDoneKey, true);
        defaults_.remove(kLegacyDefaultsKey);
        commands_ = commandsFrom(rows);
        co_return;
    }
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
    if (alive.expired()) {
        co_return;
    }
    if (!inserted) {
        kLog.error("legacy migration failed: %{public}s", inserted.error().description);
        std::vector<DictationCommand> merged = commandsFrom(rows);
        merged.insert(merged.end(), toUpload.begin(), toUpload.end());
        commands_ = std::move(merged);
        co_return;
    }
    defaults_.setBoolean(kMigrationDoneKey, true);
    defaults_.remove(kLegacyDefaultsKey);
    kLog.info("legacy migration complete (%{public}ld rows uploaded)", newRows.size());
    std::vector<CommandRow> reloaded = co_await loadRowsFromSupabase(userId);
    if (!alive.expired()) {
        commands_ = commandsFrom(reloaded);
    }
}

Task<> CommandStore::subscribeRealtime(Uuid userId) {
    const auto alive = owner_.token();
    co_await teardownRealtime();
    if (alive.expired()) {
        co_return;
    }
    const std::string id = userId.string();
    realtimeChannel_ = table_.channel("commands:user-" + id, "user_id=eq." + id);
    listenForChanges();
    Expected<Done> subscribed = co_await realtimeChannel_->subscribe();
    if (alive.expired()) {
        co_return;
    }
    if (subscribed) {
        kLog.info("realtime channel subscribed for user %{public}s", id);
    } else {
        kLog.error("realtime subscribe failed: %{public}s", subscribed.error().description);
    }
}

void CommandStore::listenForChanges() {
    const std::pair<ChangeKind, const char*> kinds[] = {{ChangeKind::insert, "insert"},
                                                        {ChangeKind::update, "update"},
                                                        {ChangeKind::remove, "delete"}};
    for (const auto& [kind, reason] : kinds) {
        realtimeSubscriptions_.push_back(
            realtimeChannel_->onChange(kind, owner_.bind([this, why = std::string(reason)] {
                spawn(queue_, refetchAfterChange(this, owner_.token(), why));
            })));
    }
}

Task<> CommandStore::teardownRealtime() {
    realtimeSubscriptions_.clear();
    if (realtimeChannel_) {
        std::unique_ptr<ChangeChannel> channel = std::move(realtimeChannel_);
        co_await channel->unsubscribe();
    }
}

Task<> CommandStore::refetchAfterChange(CommandStore* store, std::weak_ptr<const int> alive,
                                        std::string reason) {
    if (alive.expired()) {
        co_return;
    }
    kLog.info("realtime %{public}s — refetching", reason);
    co_await store->refetch();
}

Task<> CommandStore::refetch() {
    const auto alive = owner_.token();
    if (!currentUserId_) {
        co_return;
    }
    std::vector<CommandRow> rows = co_await loadRowsFromSupabase(*currentUserId_);
    if (!alive.expired()) {
        commands_ = commandsFrom(rows);
    }
}

CommandRow CommandStore::rowFor(const DictationCommand& command, long long sortOrder) const {
    return CommandRow{command.id,     currentUserId_.value_or(Uuid()),
                      command.name,   command.prompt,
                      command.letter, sortOrder};
}

std::optional<DictationCommand> CommandStore::commandForKeyCode(KeyCode keyCode) const {
    for (const DictationCommand& command : commands_()) {
        if (keyCodeForLetter(command.letter) == keyCode) {
            return command;
        }
    }
    return std::nullopt;
}

std::set<KeyCode> CommandStore::boundKeyCodes() const {
    std::set<KeyCode> codes;
    for (const DictationCommand& command : commands_()) {
        if (auto code = keyCodeForLetter(command.letter)) {
            codes.insert(*code);
        }
    }
    return codes;
}

void CommandStore::add(DictationCommand command) {
    std::vector<DictationCommand> list = commands_();
    list.push_back(command);
    const auto position = static_cast<long long>(list.size() - 1);
    commands_ = std::move(list);
    if (!currentUserId_) {
        kLog.info("add() before sign-in — keeping in memory only");
        return;
    }
    spawn(queue_, upsertRow(table_, rowFor(command, position)));
}

void CommandStore::update(DictationCommand command) {
    std::vector<DictationCommand> list = commands_();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const DictationCommand& c) { return c.id == command.id; });
    if (found == list.end()) {
        return;
    }
    *found = command;
    const auto position = static_cast<long long>(found - list.begin());
    commands_ = std::move(list);
    if (currentUserId_) {
        spawn(queue_, upsertRow(table_, rowFor(command, position)));
    }
}

void CommandStore::remove(Uuid id) {
    std::vector<DictationCommand> list = commands_();
    std::erase_if(list, [&](const DictationCommand& c) { return c.id == id; });
    commands_ = std::move(list);
    if (currentUserId_) {
        spawn(queue_, deleteRow(table_, id));
    }
}

Task<> CommandStore::upsertRow(CommandTable& table, CommandRow row) {
    Expected<Done> written = co_await table.upsert(std::move(row));
    if (!written) {
        kLog.error("upsert failed: %{public}s", written.error().description);
    }
}

Task<> CommandStore::deleteRow(CommandTable& table, Uuid id) {
    Expected<Done> deleted = co_await table.remove(id);
    if (!deleted) {
        kLog.error("delete failed: %{public}s", deleted.error().description);
    }
}

}  // namespace talvo
