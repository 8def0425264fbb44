/*
 * Keeps the signed-in user's commands in memory and in step with the account's table. An account
 * status drives sign-in: stored edits are read back, sent, the rows loaded, and a change channel
 * joined whose events each schedule a reload. User edits change the list at once and, when signed
 * in, are also queued in pending_; a reload rebuilds the list from the rows and lays the queue
 * over them. Coroutines here can outlive the store or the account, so after a wait they check the
 * liveness token before touching members, and compare the user id they started with.
 */
#include "commands/CommandStore.h"

#include <limits>

#include "runtime/Json.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("CommandStore");

// Drops the user id, sort order and write time; show() keeps the last two in maps by id, because
// rank() and update() need them.
std::vector<DictationCommand> commandsFrom(const std::vector<CommandRow>& rows) {
    std::vector<DictationCommand> commands;
    for (const CommandRow& row : rows) {
        commands.push_back({row.id, row.name, row.prompt, row.letter});
    }
    return commands;
}

// Leaves a channel after its store is gone.
Task<> leaveDetached(std::unique_ptr<ChangeChannel> channel) {
    // The parameter lives in the coroutine's frame, so the channel exists until the unsubscribe
    // has finished.
    co_await channel->unsubscribe();
}

}  // namespace

std::optional<KeyCode> keyCodeForLetter(const std::string& letter) {
    // By its first character, not its first byte: the Kelvin sign is a k, an É is not a key.
    const std::optional<char32_t> first = firstLowerCaseScalar(letter);
    return first ? keyCodeForCharacter(*first) : std::nullopt;
}

CommandStore::CommandStore(MainQueue& queue, Account& auth, CommandTable& table,
                           Preferences& defaults)
    : queue_(queue), auth_(auth), table_(table), defaults_(defaults) {
    // Each status is handled to the end before the next, in the order they come.
    accountFollower_.emplace(queue_, auth_,
                             [this](AuthStatus status) { return handleAuthChange(status); });
}

CommandStore::~CommandStore() {
    // The follower goes first because its callback uses this. A destructor cannot wait, so the
    // channel is moved into a task of its own that no longer needs the store.
    accountFollower_.reset();
    realtimeSubscriptions_.clear();
    if (realtimeChannel_) {
        spawn(queue_, leaveDetached(std::move(realtimeChannel_)));
    }
}

Task<> CommandStore::handleAuthChange(AuthStatus status) {
    // Taken before the first wait. Once it has expired, even reading a member would be use after
    // destruction, so it is tested before anything else after each wait.
    const auto alive = owner_.token();
    switch (status.kind()) {
        case AuthStatus::Kind::unknown:
        case AuthStatus::Kind::working:
        case AuthStatus::Kind::waitingForBrowser:
            co_return;
        case AuthStatus::Kind::signedIn: {
            const std::optional<Session>& session = auth_.session()();
            if (!session) {
                kLog.error("signedIn but no session.user.id — skipping load");
                co_return;
            }
            const Uuid userId = session->userId;
            // A repeated signedIn for the same user neither loads nor subscribes again.
            if (currentUserId_ == userId) {
                co_return;
            }
            currentUserId_ = userId;
            loadPending(userId);
            // With no rows loaded yet, this clears the previous list and shows the unconfirmed
            // upserts at once; updates and removes have no row to act on until the load. It has to
            // follow loadPending(), which supplies those edits.
            show({});
            ++loads_;
            co_await flushPending();
            if (alive.expired()) {
                co_return;
            }
            // Read after the flush, so that edits confirmed by it, which the load will already
            // see, do not cause a second load.
            const std::uint64_t confirmedBefore = confirmed_;
            if (currentUserId_ == userId) {
                co_await migrateLegacyCommands(userId);
                if (alive.expired()) {
                    co_return;
                }
            }
            // Runs whether or not the user is still the same, to balance the increment above;
            // refetch() below counts itself.
            --loads_;
            if (currentUserId_ == userId && confirmed_ != confirmedBefore) {
                // An edit made during the first load reached the service after it read the rows.
                co_await refetch();
                if (alive.expired()) {
                    co_return;
                }
            }
            if (currentUserId_ == userId) {
                co_await subscribeRealtime(userId);
            }
            co_return;
        }
        case AuthStatus::Kind::signedOut:
        case AuthStatus::Kind::pendingEmailConfirmation:
            // Unconfirmed edits stay with the preferences for this account's next sign-in.
            currentUserId_.reset();
            pending_.clear();
            retryTimer_.cancel();
            retryDelays_.reset();
            madeAt_.clear();
            sortOrders_.clear();
            // Emptied before the wait below, so the signed-out account's commands are not shown
            // while the channel is being left.
            commands_ = std::vector<DictationCommand>{};
            co_await teardownRealtime();
            co_return;
    }
}

Task<std::optional<std::vector<CommandRow>>> CommandStore::loadRowsFromSupabase(Uuid userId) {
    Expected<std::vector<CommandRow>> rows = co_await table_.select(userId);
    if (!rows) {
        kLog.error("loadRowsFromSupabase failed: %{public}s", rows.error().description);
        co_return std::nullopt;
    }
    co_return std::move(*rows);
}

Task<> CommandStore::subscribeRealtime(Uuid userId) {
    const auto alive = owner_.token();
    // The old channel is left before its replacement is stored: the store holds one channel at a
    // time.
    co_await teardownRealtime();
    if (alive.expired()) {
        co_return;
    }
    const std::string id = userId.string();
    realtimeChannel_ = table_.channel("commands:user-" + id, "user_id=eq." + id);
    // Listeners go on before subscribing, so that the first join is heard as well and triggers its
    // reload.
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
                // Counted here rather than in the task, so that syncing() is already true while
                // the task waits to start.
                ++reloadsScheduled_;
                spawn(queue_, refetchAfterChange(this, owner_.token(), why));
            })));
    }
    // Changes made while the channel was not joined were never sent: every (re)join reloads.
    realtimeSubscriptions_.push_back(realtimeChannel_->onJoined(owner_.bind([this] {
        ++reloadsScheduled_;
        spawn(queue_, refetchAfterChange(this, owner_.token(), "join"));
    })));
}

Task<> CommandStore::teardownRealtime() {
    // The channel moves to a local before the wait, so a second call meanwhile finds none and
    // returns. No member is touched after the wait.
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
    Task<> reload = store->refetch();
    // This count covers only the wait for the task to start; refetch() keeps its own in loads_.
    // When the store is gone the count went with it.
    --store->reloadsScheduled_;
    co_await reload;
}

Task<> CommandStore::refetch() {
    const auto alive = owner_.token();
    if (!currentUserId_) {
        co_return;
    }
    const Uuid userId = *currentUserId_;
    ++loads_;
    // Edits go out first, so that the reload shows them as the service keeps them.
    co_await flushPending();
    // An edit confirmed while a load was on its way may be missing from its rows: load again.
    for (int attempt = 0; attempt < 3 && !alive.expired() && currentUserId_ == userId; ++attempt) {
        // For example, with confirmed_ at 4 before the load and 5 after it, the rows are shown but
        // loaded again. After three loads the last rows stand, even if another edit was confirmed
        // meanwhile.
        const std::uint64_t confirmedBefore = confirmed_;
        std::optional<std::vector<CommandRow>> rows = co_await loadRowsFromSupabase(userId);
        // A sign-out can be handled while the rows are on their way; showing them then would put
        // one account's commands in front of another. A failed load leaves the list as it is.
        if (alive.expired() || currentUserId_ != userId || !rows) {
            break;
        }
        show(*rows);
        if (confirmed_ == confirmedBefore) {
            break;
        }
    }
    if (!alive.expired()) {
        --loads_;
    }
}

// Rebuilds the list and both maps from nothing, so that entries of rows no longer on the service
// disappear. The rows' order is kept, and edits are applied oldest first.
void CommandStore::show(const std::vector<CommandRow>& rows) {
    std::vector<DictationCommand> list = commandsFrom(rows);
    madeAt_.clear();
    sortOrders_.clear();
    for (const CommandRow& row : rows) {
        madeAt_[row.id] = row.updatedAt;
        if (row.sortOrder) {
            sortOrders_[row.id] = *row.sortOrder;
        }
    }
    for (const PendingEdit& edit : pending_) {
        const auto found = std::find_if(list.begin(), list.end(), [&](const auto& command) {
            return command.id == edit.command.id;
        });
        // Keeps a deleted command hidden while the service still returns its row.
        if (edit.kind == PendingEdit::Kind::remove) {
            if (found != list.end()) {
                list.erase(found);
            }
        } else if (edit.kind == PendingEdit::Kind::update) {
            // Only over the row it was made to: a row deleted elsewhere does not come back.
            if (found != list.end()) {
                found->name = edit.changes.name.value_or(found->name);
                found->prompt = edit.changes.prompt.value_or(found->prompt);
                found->letter = edit.changes.letter.value_or(found->letter);
            }
        } else if (found != list.end()) {
            *found = edit.command;
        } else {
            // The sort order serves as an index, capped at the end: with three commands, an order
            // of 1 inserts before the second and an order of 5 appends.
            const auto at =
                std::min<std::size_t>(static_cast<std::size_t>(edit.sortOrder), list.size());
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), edit.command);
        }
        if (edit.kind == PendingEdit::Kind::upsert) {
            sortOrders_[edit.command.id] = edit.sortOrder;
        }
    }
    // Assigned once, after all edits are in, so that a half-merged list is never stored.
    commands_ = std::move(list);
}

// The write time is left empty, since the service sets it.
CommandRow CommandStore::rowFor(const DictationCommand& command, long long sortOrder) const {
    return CommandRow{command.id,     currentUserId_.value_or(Uuid()),
                      command.name,   command.prompt,
                      command.letter, sortOrder};
}

std::pair<long long, Uuid> CommandStore::rank(const DictationCommand& command) const {
    const auto order = sortOrders_.find(command.id);
    return {order != sortOrders_.end() ? order->second : std::numeric_limits<long long>::max(),
            command.id};
}

// Goes by rank, not by place in the list: of two commands on the same key with sort orders 4 and
// 2, the one with 2 is chosen even if it comes later. A letter without a key compares unequal to
// every key code.
std::optional<DictationCommand> CommandStore::commandForKeyCode(KeyCode keyCode) const {
    std::optional<DictationCommand> chosen;
    for (const DictationCommand& command : commands_()) {
        if (keyCodeForLetter(command.letter) == keyCode &&
            (!chosen || rank(command) < rank(*chosen))) {
            chosen = command;
        }
    }
    return chosen;
}

// Commands sharing a key add one code between them, as "K" and "k" do; letters without a key add
// none.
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
    // The new command's index: added to a list of three, it gets 3.
    const auto position = static_cast<long long>(list.size() - 1);
    sortOrders_[command.id] = position;  // the row's sort order, once it is sent
    commands_ = std::move(list);
    if (!currentUserId_) {
        kLog.info("add() before sign-in — keeping in memory only");
        return;
    }
    edited({PendingEdit::Kind::upsert, std::move(command), position, 0});
}

// Changes the list at once, then works out the smallest edit that brings the service level. An id
// not in the list is ignored.
void CommandStore::update(DictationCommand command) {
    std::vector<DictationCommand> list = commands_();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const DictationCommand& c) { return c.id == command.id; });
    if (found == list.end()) {
        return;
    }
    // Copied before the overwrite, as the comparisons below need the old values.
    const DictationCommand before = *found;
    *found = command;
    // Has to be worked out before the list is moved away, which would leave the iterator without
    // its list.
    const auto position = static_cast<long long>(found - list.begin());
    commands_ = std::move(list);
    if (!currentUserId_) {
        return;
    }
    const auto waiting = std::find_if(pending_.begin(), pending_.end(), [&](const auto& edit) {
        return edit.command.id == command.id;
    });
    if (waiting != pending_.end() && waiting->kind == PendingEdit::Kind::upsert) {
        // Not on the service yet: it goes there whole.
        const long long sortOrder = waiting->sortOrder;
        edited({PendingEdit::Kind::upsert, std::move(command), sortOrder, 0});
        return;
    }
    // Only what the user changed is sent, and only over the row as it was when they changed it.
    PendingEdit edit{PendingEdit::Kind::update, command, position, 0};
    // The new edit takes the place of the waiting one, so it must carry its columns too: a new
    // name followed by a new prompt goes out as both. The earlier time is kept because the row on
    // the service is still judged against the first unconfirmed change.
    if (waiting != pending_.end() && waiting->kind == PendingEdit::Kind::update) {
        edit.changes = waiting->changes;
        edit.madeAt = waiting->madeAt;
    } else if (const auto made = madeAt_.find(command.id); made != madeAt_.end()) {
        edit.madeAt = made->second;
    }
    if (command.name != before.name) {
        edit.changes.name = command.name;
    }
    if (command.prompt != before.prompt) {
        edit.changes.prompt = command.prompt;
    }
    if (command.letter != before.letter) {
        edit.changes.letter = command.letter;
    }
    // Saving a command unchanged sends nothing. Changing a name back while the first change still
    // waits does send it, since the name differs from the one last shown.
    if (edit.changes == CommandChanges{}) {
        return;
    }
    edited(std::move(edit));
}

void CommandStore::remove(Uuid id) {
    std::vector<DictationCommand> list = commands_();
    std::erase_if(list, [&](const DictationCommand& c) { return c.id == id; });
    commands_ = std::move(list);
    if (currentUserId_) {
        // Queued even when the id was not in the list, so the service is still asked to delete it.
        edited({PendingEdit::Kind::remove, {id, "", "", ""}, 0, 0});
    }
}

}  // namespace talvo
