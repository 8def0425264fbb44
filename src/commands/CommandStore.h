#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/AccountState.h"
#include "commands/CommandSource.h"
#include "commands/CommandTable.h"
#include "commands/Preferences.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The user's custom commands: kept in memory, loaded from the account's table on sign-in (with
// the legacy local list moved into it once), written back on every edit, and reloaded whenever
// the table's change feed reports a change. Main thread only.
class CommandStore final : public CommandSource {
  public:
    static constexpr const char* kLegacyDefaultsKey = "customCommands.v1";
    static constexpr const char* kMigrationDoneKey = "customCommands.v1.migratedToSupabase";

    CommandStore(MainQueue& queue, AccountState& auth, CommandTable& table, Preferences& defaults);
    ~CommandStore() override;
    CommandStore(const CommandStore&) = delete;
    CommandStore& operator=(const CommandStore&) = delete;

    const Observable<std::vector<DictationCommand>>& commands() const override { return commands_; }
    std::optional<DictationCommand> commandForKeyCode(KeyCode keyCode) const override;
    std::set<KeyCode> boundKeyCodes() const override;
    Task<> refetch() override;

    void add(DictationCommand command);
    void update(DictationCommand command);
    void remove(Uuid id);

    const std::optional<Uuid>& currentUserId() const { return currentUserId_; }

  private:
    // Tasks spawned from callbacks take the store's liveness token with them: the store may be
    // gone before they first run.
    static Task<> followAuth(CommandStore* store, std::weak_ptr<const int> alive);
    static Task<> refetchAfterChange(CommandStore* store, std::weak_ptr<const int> alive,
                                     std::string reason);
    static Task<> upsertRow(CommandTable& table, CommandRow row);
    static Task<> deleteRow(CommandTable& table, Uuid id);
    void listenForChanges();
    Task<> handleAuthChange(AuthStatus status);
    Task<std::vector<CommandRow>> loadRowsFromSupabase(Uuid userId);
    Task<> migrateLegacyCommands(Uuid userId);
    Task<> subscribeRealtime(Uuid userId);
    Task<> teardownRealtime();
    CommandRow rowFor(const DictationCommand& command, long long sortOrder) const;

    MainQueue& queue_;
    AccountState& auth_;
    CommandTable& table_;
    Preferences& defaults_;
    Observable<std::vector<DictationCommand>> commands_;
    std::optional<Uuid> currentUserId_;
    Subscription authObservation_;
    std::deque<AuthStatus> pendingStatuses_;
    bool followingAuth_ = false;
    std::unique_ptr<ChangeChannel> realtimeChannel_;
    std::vector<Subscription> realtimeSubscriptions_;
    WeakOwner owner_;
};

// The key that selects a command with this letter: its first character, lower-cased, looked up
// in the key table; none for an empty letter or one outside the table.
std::optional<KeyCode> keyCodeForLetter(const std::string& letter);

// The legacy local list: a JSON array of {"id", "name", "prompt", "letter"}; none when the data
// is not exactly that.
std::optional<std::vector<DictationCommand>> decodeLegacyCommands(const std::string& data);

}  // namespace talvo
