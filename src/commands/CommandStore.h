#pragma once

#include <cstdint>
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
// the table's change feed reports a change or (re)joins. An edit the service has not confirmed
// is kept with the preferences and sent again (on reconnect, sign-in, activation) before any
// reload may replace the list, and a reload shows it over the loaded rows: nothing the user
// did is lost to a dropped connection. Main thread only.
class CommandStore final : public CommandSource {
  public:
    static constexpr const char* kLegacyDefaultsKey = "customCommands.v1";
    static constexpr const char* kMigrationDoneKey = "customCommands.v1.migratedToSupabase";
    // Unconfirmed edits by account: {"<user id>": [{"op", "id", "name", "prompt", "letter",
    // "sort_order"}, ...]}, oldest first.
    static constexpr const char* kPendingKey = "customCommands.pending.v1";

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
    // Whether a load or a write-back is in flight.
    bool syncing() const { return loads_ > 0 || reloadsScheduled_ > 0 || flushing_; }
    // How many edits the service has not confirmed yet.
    std::size_t unconfirmedEdits() const { return pending_.size(); }

  private:
    // One unconfirmed edit; at most one per command, the newest.
    struct PendingEdit {
        enum class Kind { upsert = 1, remove };
        Kind kind = Kind::upsert;
        DictationCommand command;  // `remove`: only the id counts
        long long sortOrder = 0;
        std::uint64_t sequence = 0;
    };

    // Tasks spawned from callbacks take the store's liveness token with them: the store may be
    // gone before they first run.
    static Task<> followAuth(CommandStore* store, std::weak_ptr<const int> alive);
    static Task<> refetchAfterChange(CommandStore* store, std::weak_ptr<const int> alive,
                                     std::string reason);
    static Task<> flushDetached(CommandStore* store, std::weak_ptr<const int> alive);
    void listenForChanges();
    void edited(PendingEdit edit);
    // Sends the unconfirmed edits in order; stops at the first failure, which keeps the rest.
    Task<> flushPending();
    // Replaces the list with `rows` and the unconfirmed edits over them.
    void show(const std::vector<CommandRow>& rows);
    void loadPending(Uuid userId);
    void savePending();
    Task<> handleAuthChange(AuthStatus status);
    // None when the load failed: the caller keeps what it shows rather than emptying it.
    Task<std::optional<std::vector<CommandRow>>> loadRowsFromSupabase(Uuid userId);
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
    std::vector<PendingEdit> pending_;
    std::uint64_t nextSequence_ = 1;
    // Counts edits the service confirmed: a load that overlapped one is repeated.
    std::uint64_t confirmed_ = 0;
    bool flushing_ = false;
    bool flushAgain_ = false;
    std::vector<Continuation<Done>> flushWaiters_;
    int loads_ = 0;
    int reloadsScheduled_ = 0;
    WeakOwner owner_;
};

// The key that selects a command with this letter: its first character, lower-cased, looked up
// in the key table; none for an empty letter or one outside the table.
std::optional<KeyCode> keyCodeForLetter(const std::string& letter);

// The legacy local list: a JSON array of {"id", "name", "prompt", "letter"}; none when the data
// is not exactly that.
std::optional<std::vector<DictationCommand>> decodeLegacyCommands(const std::string& data);

}  // namespace talvo
