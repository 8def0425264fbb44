/*
 * Keeps one account's vocabulary list in step with the service's table while the user goes on
 * editing. An edit is queued, written to the preferences, shown at once and then sent; it leaves
 * the queue when the service confirms it or refuses it for good. Loaded rows pass through show,
 * which lays the waiting edits over them. Sign-in, the change feed and a refused edit all lead to
 * refetch, which sends the queue before it reads. The longer coroutines hold a token of owner_ and
 * check it after a request to the table, as the store may be gone by then.
 */
#include "vocabulary/VocabularyStore.h"

#include <algorithm>
#include <map>
#include <set>

#include "runtime/Json.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("VocabularyStore");

// Leaves a channel after its store is gone.
Task<> leaveDetached(std::unique_ptr<ChangeChannel> channel) {
    // The coroutine's own parameter holds the channel, so it outlives the store until the
    // unsubscribe has finished.
    co_await channel->unsubscribe();
}

}  // namespace

VocabularyStore::VocabularyStore(MainQueue& queue, Account& auth, VocabularyTable& table,
                                 Preferences& defaults)
    : queue_(queue), auth_(auth), table_(table), defaults_(defaults) {
    // Each status is handled to the end before the next, in the order they come.
    accountFollower_.emplace(queue_, auth_,
                             [this](AuthStatus status) { return handleAuthChange(status); });
}

// The follower goes first, so that no status reaches a store half torn down, and the subscriptions
// go before the channel they listen to. A destructor cannot wait, so the channel is handed to a
// detached task.
VocabularyStore::~VocabularyStore() {
    accountFollower_.reset();
    channelSubscriptions_.clear();
    if (channel_) {
        spawn(queue_, leaveDetached(std::move(channel_)));
    }
}

Task<> VocabularyStore::handleAuthChange(AuthStatus status) {
    const auto alive = owner_.token();
    switch (status.kind()) {
        case AuthStatus::Kind::unknown:
        case AuthStatus::Kind::working:
        case AuthStatus::Kind::waitingForBrowser:
            co_return;
        case AuthStatus::Kind::signedIn: {
            const std::optional<Session>& session = auth_.session()();
            // The same user reported again must not clear the list or rejoin the feed; only a
            // change of user goes on.
            if (!session || currentUserId_ == session->userId) {
                co_return;
            }
            const Uuid userId = session->userId;
            currentUserId_ = userId;
            loadPending(userId);
            // Shows the edits read back by loadPending alone, which also drops the rows of a
            // former account before the load is answered.
            show({});
            co_await refetch();
            if (!alive.expired() && currentUserId_ == userId) {
                co_await subscribe(userId);
            }
            co_return;
        }
        case AuthStatus::Kind::signedOut:
        case AuthStatus::Kind::pendingEmailConfirmation:
            // Unconfirmed edits stay with the preferences for this account's next sign-in.
            currentUserId_.reset();
            // Cleared in memory only: savePending is not called here, so the stored copy is left
            // as it was.
            pending_.clear();
            unconfirmed_ = 0;
            retryTimer_.cancel();
            retryDelays_.reset();
            entries_ = std::vector<VocabularyEntry>{};
            co_await leave();
            co_return;
    }
}

Task<> VocabularyStore::subscribe(Uuid userId) {
    const auto alive = owner_.token();
    // An earlier channel is left before the new one is made, so that a change is not reported
    // through two.
    co_await leave();
    if (alive.expired()) {
        co_return;
    }
    const std::string id = userId.string();
    channel_ = table_.channel("vocabulary:user-" + id, "user_id=eq." + id);
    // Makes one handler per kind of event, differing only in the reason it logs. A handler cannot
    // wait, so it spawns the reload as a task.
    const auto reload = [this](const char* why) {
        return owner_.bind(
            [this, why] { spawn(queue_, reloadDetached(this, owner_.token(), why)); });
    };
    channelSubscriptions_.push_back(channel_->onChange(ChangeKind::insert, reload("insert")));
    channelSubscriptions_.push_back(channel_->onChange(ChangeKind::update, reload("update")));
    channelSubscriptions_.push_back(channel_->onChange(ChangeKind::remove, reload("delete")));
    // Changes made while the channel was not joined were never sent: every (re)join reloads.
    channelSubscriptions_.push_back(channel_->onJoined(reload("join")));
    // The handlers are in place before the join, so the first join also brings a reload.
    Expected<Done> subscribed = co_await channel_->subscribe();
    if (!alive.expired() && !subscribed) {
        kLog.error("vocabulary feed not joined: %{public}s", subscribed.error().description);
    }
}

Task<> VocabularyStore::leave() {
    channelSubscriptions_.clear();
    // The channel is moved out before the wait, so channel_ is already null while the unsubscribe
    // runs and a second call finds nothing to leave.
    if (channel_) {
        std::unique_ptr<ChangeChannel> channel = std::move(channel_);
        co_await channel->unsubscribe();
    }
}

// Static, with the token passed beside the pointer: the task may start after the store is
// destroyed, and the pointer may be used only once the token has been checked.
Task<> VocabularyStore::reloadDetached(VocabularyStore* store, std::weak_ptr<const int> alive,
                                       std::string reason) {
    if (alive.expired()) {
        co_return;
    }
    // A burst of changes (an import of thousands on another device) is one reload more after the
    // one on its way, not one each.
    if (std::exchange(store->reloading_, true)) {
        store->reloadAgain_ = true;
        co_return;
    }
    kLog.info("vocabulary feed: %{public}s — reloading", reason);
    do {
        // Cleared before the load, not after, so that a change arriving during the load sets it
        // again and is not lost. Three changes during one load still give one more load.
        store->reloadAgain_ = false;
        co_await store->refetch();
        if (alive.expired()) {
            co_return;
        }
    } while (store->reloadAgain_);
    store->reloading_ = false;
}

Task<> VocabularyStore::refetch() {
    const auto alive = owner_.token();
    if (!currentUserId_) {
        co_return;
    }
    // A copy, as currentUserId_ may change while the requests are on their way; comparing the two
    // tells whether the answer still belongs to the account shown.
    const Uuid userId = *currentUserId_;
    // Edits go out first, so that the reload shows them as the service keeps them.
    co_await flushPending();
    // An edit confirmed while a load was on its way may be missing from its rows: load again.
    for (int attempt = 0; attempt < 3 && !alive.expired() && currentUserId_ == userId; ++attempt) {
        const std::uint64_t confirmedBefore = confirmed_;
        Expected<std::vector<VocabularyEntry>> rows = co_await table_.select(userId);
        if (alive.expired() || currentUserId_ != userId) {
            co_return;
        }
        // A failed load leaves the list as it is; the next reload or sign-in tries again.
        if (!rows) {
            kLog.error("vocabulary not loaded: %{public}s", rows.error().description);
            co_return;
        }
        show(std::move(*rows));
        // With confirmed_ at 4 before the request and 5 after, the rows may predate the fifth
        // confirmation, so they are loaded again, three times at most.
        if (confirmed_ == confirmedBefore) {
            co_return;
        }
    }
}

// Builds the list from the waiting saves, newest first, then the rows that no waiting edit
// touches. With save A, remove B, save C waiting and rows A, B, D, the list becomes C, A, D.
void VocabularyStore::show(std::vector<VocabularyEntry> rows) {
    // What waits to be sent is newer than anything loaded: it goes over the rows, first. Once
    // for all: an import waits thousands at a time.
    std::set<Uuid> waiting;
    for (const Edit& edit : pending_) {
        waiting.insert(edit.entry.id);
    }
    std::erase_if(rows, [&](const VocabularyEntry& row) { return waiting.count(row.id) > 0; });
    std::vector<VocabularyEntry> list;
    for (auto edit = pending_.rbegin(); edit != pending_.rend(); ++edit) {
        if (!edit->remove) {
            list.push_back(edit->entry);
        }
    }
    list.insert(list.end(), std::make_move_iterator(rows.begin()),
                std::make_move_iterator(rows.end()));
    entries_ = std::move(list);
}

void VocabularyStore::save(std::vector<VocabularyEntry> entries) {
    if (!currentUserId_ || entries.empty()) {
        kLog.info("vocabulary edited while signed out — not kept");
        return;
    }
    std::vector<Edit> edits;
    for (VocabularyEntry& entry : entries) {
        // The time belongs to the version the service wrote, not to this edit.
        entry.updatedAt.reset();
        edits.push_back({false, std::move(entry), 0});
    }
    edited(std::move(edits));
}

void VocabularyStore::remove(Uuid id) {
    if (!currentUserId_) {
        return;
    }
    // The entry carries just its id. Its phrase is stored as an empty string, which loadPending
    // accepts because the member is there.
    edited({{true, {id}, 0}});
}

void VocabularyStore::edited(std::vector<Edit> edits) {
    // The newest edit of an entry replaces any older one still waiting, in the queue or in
    // this batch.
    std::map<Uuid, std::size_t> newest;
    // A later index overwrites an earlier one: for the batch A, B, A the map holds A at 2 and B at
    // 1, so B is queued before the last A.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        newest[edits[i].entry.id] = i;
    }
    std::erase_if(pending_, [&](const Edit& older) { return newest.count(older.entry.id) > 0; });
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (newest[edits[i].entry.id] == i) {
            // Numbers rise along the queue, which lets flushPending tell the edit it sent from a
            // newer one of the same entry.
            edits[i].sequence = nextSequence_++;
            pending_.push_back(std::move(edits[i]));
        }
    }
    // Stored before it is sent, so an edit survives the program ending before the answer comes.
    savePending();
    // The list now shown serves as the rows; show takes out the edited entries and puts the new
    // versions in front.
    show(entries_());
    spawn(queue_, flushDetached(this, owner_.token()));
}

Task<> VocabularyStore::flushDetached(VocabularyStore* store, std::weak_ptr<const int> alive) {
    if (!alive.expired()) {
        co_await store->flushPending();
    }
}

// Waits the next of kRetrySeconds, 5 seconds at first, then flushes again. The old timer is
// cancelled, so one retry waits at a time; a confirmed request starts the delays over.
void VocabularyStore::retryLater() {
    const double delay = retryDelays_.next();
    retryTimer_.cancel();
    retryTimer_ = queue_.postAfter(
        delay, owner_.bind([this] { spawn(queue_, flushDetached(this, owner_.token())); }));
}

// Sends the queue from the front, request by request, until it is empty, the user has signed out
// or the service cannot be reached. Edits leave the queue only after an answer.
Task<> VocabularyStore::flushPending() {
    const auto alive = owner_.token();
    if (!co_await flushes_.enter()) {
        co_return;
    }
    retryTimer_.cancel();
    bool failed = false;
    bool givenUp = false;
    std::optional<std::string> notice;
    do {
        flushes_.startRound();
        while (!failed && !pending_.empty() && currentUserId_) {
            const Uuid userId = *currentUserId_;
            // A removal alone, or the saves in a row from the front, a request's worth of them.
            std::set<std::uint64_t> sent;
            Expected<Done> written = Done{};
            if (pending_.front().remove) {
                sent.insert(pending_.front().sequence);
                written = co_await table_.remove(pending_.front().entry.id);
            } else {
                std::vector<VocabularyEntry> rows;
                // The queue's order is kept: save 1, save 2, remove 3, save 4 goes out as saves 1
                // and 2 together, then the removal, then save 4.
                for (const Edit& edit : pending_) {
                    // Alone, after a batch was refused: only the row refused is given up.
                    const std::size_t most =
                        edit.sequence <= singlyThrough_ ? 1 : VocabularyTable::kRowsPerRequest;
                    if (edit.remove || rows.size() >= most) {
                        break;
                    }
                    rows.push_back(edit.entry);
                    sent.insert(edit.sequence);
                }
                written = co_await table_.upsert(userId, std::move(rows));
            }
            if (alive.expired()) {
                co_return;
            }
            // A failure other than a refusal says nothing against the edits, so they stay queued
            // and the timer set below tries again.
            if (!written && written.error().domain != VocabularyTable::kRefusedDomain) {
                kLog.error("vocabulary not saved: %{public}s", written.error().description);
                failed = true;
                break;
            }
            if (!written && sent.size() > 1) {
                // One row may have spoiled the batch: each goes again on its own.
                singlyThrough_ = *sent.rbegin();
                // Nothing has left the queue, so the same edits are met again. With 7, 8 and 9
                // refused together, singlyThrough_ becomes 9 and the next request holds 7 alone.
                continue;
            }
            if (!written) {
                // Sending it again would be refused again, and hold up every edit after it.
                kLog.error("vocabulary refused: %{public}s", written.error().description);
                // The first refusal's text is kept, so several refusals in one flush give one
                // notice.
                notice = notice.value_or("A vocabulary entry could not be saved: " +
                                         written.error().description);
                givenUp = true;
            } else {
                // Counted per request, not per row, which is enough: refetch only looks for a
                // difference.
                ++confirmed_;
                retryDelays_.reset();
            }
            // An edit made while these were on their way has a sequence of its own and stays.
            if (currentUserId_ == userId) {
                std::erase_if(pending_,
                              [&](const Edit& edit) { return sent.count(edit.sequence) > 0; });
                savePending();
            }
        }
    } while (flushes_.askedAgain() && !failed);
    if (failed && currentUserId_) {
        retryLater();
    }
    // Left before the notice and the reload, so that a flush they bring about can enter.
    flushes_.leave();
    if (notice && notice_) {
        notice_(*notice);
    }
    if (givenUp && currentUserId_) {
        // The list still shows what was given up: the service's version replaces it.
        spawn(queue_, reloadDetached(this, owner_.token(), "an edit given up"));
    }
}

// Rebuilds the queue from the preferences. Text that does not parse gives a discarded value
// instead of an exception, which counts as no edits; a single bad entry is dropped and the rest
// are kept.
void VocabularyStore::loadPending(Uuid userId) {
    pending_.clear();
    const std::optional<std::string> stored = defaults_.data(kPendingKey);
    const Json all = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    const auto mine = all.is_object() ? all.find(userId.string()) : all.end();
    if (mine != all.end() && mine->is_array()) {
        for (const Json& entry : *mine) {
            const auto text = [&](const char* member) -> std::optional<std::string> {
                const auto found = entry.is_object() ? entry.find(member) : entry.end();
                return found != entry.end() && found->is_string()
                           ? std::optional(found->get<std::string>())
                           : std::nullopt;
            };
            const std::optional<Uuid> id = Uuid::parse(text("id").value_or(""));
            const std::optional<std::string> op = text("op");
            const std::optional<std::string> kind = text("kind");
            if (!id || (op != "upsert" && op != "delete") ||
                (kind != "word" && kind != "replacement") || !text("phrase") ||
                !text("replacement")) {
                kLog.error("an unconfirmed vocabulary edit could not be read back; dropped");
                continue;
            }
            // Sequences are not stored. The array is oldest first, so numbering in reading order
            // restores the order of the edits.
            pending_.push_back(
                {op == "delete",
                 {*id,
                  kind == "word" ? VocabularyEntry::Kind::word : VocabularyEntry::Kind::replacement,
                  *text("phrase"), *text("replacement"), std::nullopt},
                 nextSequence_++});
        }
    }
    unconfirmed_ = pending_.size();
}

// Rewrites this account's array and keeps those of other accounts, which is why the stored object
// is read again first. Signed out, it updates the count but writes nothing.
void VocabularyStore::savePending() {
    unconfirmed_ = pending_.size();
    if (!currentUserId_) {
        return;
    }
    const std::optional<std::string> stored = defaults_.data(kPendingKey);
    Json all = stored ? Json::parse(*stored, nullptr, false) : Json::object();
    if (!all.is_object()) {
        all = Json::object();
    }
    Json mine = Json::array();
    for (const Edit& edit : pending_) {
        mine.push_back(
            {{"op", edit.remove ? "delete" : "upsert"},
             {"id", edit.entry.id.string()},
             {"kind", edit.entry.kind == VocabularyEntry::Kind::word ? "word" : "replacement"},
             {"phrase", edit.entry.phrase},
             {"replacement", edit.entry.replacement}});
    }
    // An account with nothing waiting loses its member, and the key goes with the last one.
    if (mine.empty()) {
        all.erase(currentUserId_->string());
    } else {
        all[currentUserId_->string()] = std::move(mine);
    }
    if (all.empty()) {
        defaults_.remove(kPendingKey);
    } else {
        defaults_.setData(kPendingKey, all.dump());
    }
}

}  // namespace talvo
