#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/Account.h"
#include "account/AccountFollower.h"
#include "commands/Preferences.h"
#include "runtime/Backoff.h"
#include "runtime/MainQueue.h"
#include "runtime/OnePass.h"
#include "runtime/WeakOwner.h"
#include "vocabulary/VocabularyTable.h"

namespace talvo {

// The user's vocabulary: loaded from the account's table on sign-in, written back on every edit,
// and reloaded whenever the table's change feed reports a change or (re)joins. An edit the
// service has not confirmed is kept with the preferences, by account, and sent again (on
// reconnect, sign-in, the next edit) before any reload may replace the list, and a reload shows
// it over the loaded rows: nothing the user did is lost to a dropped connection. Many edits go
// out a few hundred rows a request. One the service refuses for good is given up, the user told,
// and the list reloaded. The last edit of an entry wins, on whichever device it was made. Main
// thread only.
class VocabularyStore {
  public:
    // Unconfirmed edits by account: {"<user id>": [{"op": "upsert" or "delete", "id", "kind",
    // "phrase", "replacement"}, ...]}, oldest first.
    static constexpr const char* kPendingKey = "vocabulary.pending.v1";
    // Delays before sending edits again after the service could not be reached; the last repeats.
    static constexpr double kRetrySeconds[] = {5, 15, 60, 300};

    VocabularyStore(MainQueue& queue, Account& auth, VocabularyTable& table, Preferences& defaults);
    ~VocabularyStore();
    VocabularyStore(const VocabularyStore&) = delete;
    VocabularyStore& operator=(const VocabularyStore&) = delete;

    // The most recently edited first.
    const Observable<std::vector<VocabularyEntry>>& entries() const { return entries_; }
    // How many edits the service has not confirmed yet.
    const Observable<std::size_t>& unconfirmed() const { return unconfirmed_; }

    // Adds the entries, or replaces those with their ids. Nothing is kept while signed out.
    void save(std::vector<VocabularyEntry> entries);
    void remove(Uuid id);
    // Sends what waits, then loads the list again.
    Task<> refetch();

    // Told, once per attempt to send the edits, when one of them could not be saved and was
    // given up: the text is for the user.
    void setNoticeHandler(std::function<void(const std::string&)> handler) {
        notice_ = std::move(handler);
    }

  private:
    struct Edit {
        bool remove = false;
        VocabularyEntry entry;  // `remove`: only the id counts
        std::uint64_t sequence = 0;
    };

    static Task<> reloadDetached(VocabularyStore* store, std::weak_ptr<const int> alive,
                                 std::string reason);
    static Task<> flushDetached(VocabularyStore* store, std::weak_ptr<const int> alive);
    Task<> handleAuthChange(AuthStatus status);
    Task<> subscribe(Uuid userId);
    Task<> leave();
    void edited(std::vector<Edit> edits);
    Task<> flushPending();
    void retryLater();
    void show(std::vector<VocabularyEntry> rows);
    void loadPending(Uuid userId);
    void savePending();

    MainQueue& queue_;
    Account& auth_;
    VocabularyTable& table_;
    Preferences& defaults_;
    Observable<std::vector<VocabularyEntry>> entries_;
    Observable<std::size_t> unconfirmed_{0};
    std::optional<Uuid> currentUserId_;
    // Made last, once the rest is there to handle what it hands on.
    std::optional<AccountFollower> accountFollower_;
    std::unique_ptr<ChangeChannel> channel_;
    std::vector<Subscription> channelSubscriptions_;
    std::vector<Edit> pending_;
    std::function<void(const std::string&)> notice_;
    WorkItem retryTimer_;
    Backoff retryDelays_{kRetrySeconds};
    std::uint64_t nextSequence_ = 1;
    // Counts edits the service confirmed: a load that overlapped one is repeated.
    std::uint64_t confirmed_ = 0;
    // Edits go one flush at a time.
    OnePass flushes_;
    // Edits up to this one go one a request: a batch holding them was refused.
    std::uint64_t singlyThrough_ = 0;
    bool reloading_ = false;
    bool reloadAgain_ = false;
    WeakOwner owner_;
};

}  // namespace talvo
