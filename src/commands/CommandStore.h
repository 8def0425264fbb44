#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/Account.h"
#include "account/AccountFollower.h"
#include "commands/CommandList.h"
#include "commands/CommandTable.h"
#include "commands/Preferences.h"
#include "runtime/Backoff.h"
#include "runtime/OnePass.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The user's custom commands: kept in memory, loaded from the account's table on sign-in (with
// the legacy local list moved into it once), written back on every edit, and reloaded whenever
// the table's change feed reports a change or (re)joins. An edit the service has not confirmed
// is kept with the preferences and sent again (on reconnect, sign-in, activation) before any
// reload may replace the list, and a reload shows it over the loaded rows: nothing the user
// did is lost to a dropped connection. An edit the service refuses for good is given up, the user
// told, and the row reloaded; one made offline to a row changed or deleted elsewhere since gives
// way to the service's. Main thread only.
class CommandStore final : public CommandList {
  public:
    static constexpr const char* kLegacyDefaultsKey = "customCommands.v1";
    static constexpr const char* kMigrationDoneKey = "customCommands.v1.migratedToSupabase";
    // Unconfirmed edits by account: {"<user id>": [{"op", "id", "name", "prompt", "letter",
    // "sort_order"}, ...]}, oldest first. An "update" also carries "changed" (the columns it
    // sets) and, when known, "made_at" (the row's time on the service when it was made).
    static constexpr const char* kPendingKey = "customCommands.pending.v1";
    // Delays before sending edits again after the service could not be reached; the last repeats.
    static constexpr double kRetrySeconds[] = {5, 15, 60, 300};

    CommandStore(MainQueue& queue, Account& auth, CommandTable& table, Preferences& defaults);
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
    bool syncing() const { return loads_ > 0 || reloadsScheduled_ > 0 || flushes_.running(); }
    // How many edits the service has not confirmed yet.
    std::size_t unconfirmedEdits() const { return pending_.size(); }
    // Told, once per attempt to send the edits, when one of them could not be saved and was
    // given up: the text is for the user.
    void setNoticeHandler(std::function<void(const std::string&)> handler) {
        notice_ = std::move(handler);
    }

  private:
    // One unconfirmed edit; at most one per command, the newest.
    struct PendingEdit {
        // `upsert` writes a command the service may not have yet; `update` changes columns of a
        // row it had when the edit was made.
        enum class Kind { upsert = 1, remove, update };
        Kind kind = Kind::upsert;
        DictationCommand command;  // `remove`: only the id counts
        long long sortOrder = 0;
        std::uint64_t sequence = 0;
        CommandChanges changes;             // `update` only
        std::optional<std::string> madeAt;  // `update` only
    };

    // Tasks spawned from callbacks take the store's liveness token with them: the store may be
    // gone before they first run.
    static Task<> refetchAfterChange(CommandStore* store, std::weak_ptr<const int> alive,
                                     std::string reason);
    static Task<> flushDetached(CommandStore* store, std::weak_ptr<const int> alive);
    void listenForChanges();
    void edited(PendingEdit edit);
    // Sends the unconfirmed edits in order. A failure to reach the service keeps that edit and
    // the rest, to be sent again later; an edit the service will never take is given up.
    Task<> flushPending();
    static Task<> reloadDetached(CommandStore* store, std::weak_ptr<const int> alive);
    void retryLater();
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
    // The place of a command among those sharing its letter: sort order, rows without one last,
    // then id, as the service orders them.
    std::pair<long long, Uuid> rank(const DictationCommand& command) const;

    MainQueue& queue_;
    Account& auth_;
    CommandTable& table_;
    Preferences& defaults_;
    Observable<std::vector<DictationCommand>> commands_;
    std::optional<Uuid> currentUserId_;
    // Made last, once the rest is there to handle what it hands on.
    std::optional<AccountFollower> accountFollower_;
    std::unique_ptr<ChangeChannel> realtimeChannel_;
    std::vector<Subscription> realtimeSubscriptions_;
    std::vector<PendingEdit> pending_;
    // Of the rows last shown: when the service last wrote each, and its sort order.
    std::map<Uuid, std::optional<std::string>> madeAt_;
    std::map<Uuid, long long> sortOrders_;
    std::function<void(const std::string&)> notice_;
    WorkItem retryTimer_;
    Backoff retryDelays_{kRetrySeconds};
    std::uint64_t nextSequence_ = 1;
    // Counts edits the service confirmed: a load that overlapped one is repeated.
    std::uint64_t confirmed_ = 0;
    // Edits go one flush at a time.
    OnePass flushes_;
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
