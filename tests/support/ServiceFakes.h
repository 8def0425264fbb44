/*
 * Answers the application's account, vocabulary, command, export and permission interfaces from
 * plain fields that a test sets beforehand and inspects afterwards, with no network or storage. A
 * test may seed rows, let the code under test call the interface, then look at the rows, counters
 * or recorded calls. Account table reads and export fetches can also be parked as continuations in
 * a held list, where they wait until the test lets them all go. Only the permission fake starts a
 * thread, so its completion may run away from the test's own thread and has to tolerate that.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "account/HostedAuth.h"
#include "backend/DataExport.h"
#include "commands/CommandTable.h"
#include "runtime/Task.h"
#include "ui/PermissionStatus.h"
#include "vocabulary/VocabularyTable.h"

// Stand-ins for the hosted service's auth and tables, the data export and the desktop's grants.
namespace talvo::testing {

// The hosted service's auth, recording each call; sign-up leaves the account to be confirmed.
class RecordingAuth final : public HostedAuth {
  public:
    std::vector<std::string> calls;

    // With no stored session to give, callers start out signed out; a session reaches them through
    // `announce` or a sign-in.
    Task<Expected<Session>> currentSession() override { co_return fail("Auth", 0, "no session"); }
    Task<Expected<Session>> sessionAfterRejection(Session) override {
        co_return fail("Auth", 0, "no session");
    }
    // There is one slot, so a second observer replaces the first. The subscription returned is
    // empty and has no tie to `observer_`: dropping it does not detach the observer, and whatever
    // the observer captured must outlive the last `announce`.
    Subscription observeAuthState(std::function<void(const AuthStateChange&)> observer) override {
        observer_ = std::move(observer);
        return {};
    }
    // Who is signed in at start, as the service reports once it has read its stored session.
    void announce(std::optional<Session> session) {
        // Needs an earlier `observeAuthState`, since calling an empty std::function throws. A null
        // session reports that nobody is signed in.
        observer_({AuthChangeEvent::initialSession, std::move(session)});
    }
    Task<Expected<std::optional<Session>>> signUp(std::string email,
                                                  std::string password) override {
        // Both arguments go into one string, so `signUp("ann", "pw")` is recorded as "signUp
        // ann/pw".
        calls.push_back("signUp " + email + "/" + password);
        // This is a success that holds no session, which callers must tell apart from a failure.
        co_return std::optional<Session>();
    }
    Task<Expected<Session>> signIn(std::string email, std::string password) override {
        calls.push_back("signIn " + email + "/" + password);
        co_return Session{"token", Uuid{}, email};
    }
    Task<Expected<Session>> signInWithGoogle() override {
        calls.push_back("signInWithGoogle");
        co_return Session{"token", Uuid{}, std::nullopt};
    }
    void cancelWebSignIn() override { calls.push_back("cancelWebSignIn"); }
    Task<Expected<Done>> resendConfirmation(std::string email) override {
        calls.push_back("resendConfirmation " + email);
        co_return Done{};
    }
    Task<Expected<Done>> signOut() override {
        calls.push_back("signOut");
        co_return Done{};
    }

  private:
    std::function<void(const AuthStateChange&)> observer_;
};

class QuietChannel final : public ChangeChannel {
  public:
    // The callbacks are dropped, so a test that alters rows behind the code's back triggers no
    // reload through this channel.
    Subscription onChange(ChangeKind, std::function<void()>) override { return {}; }
    Subscription onJoined(std::function<void()>) override { return {}; }
    Task<Expected<Done>> subscribe() override { co_return Done{}; }
    Task<> unsubscribe() override { co_return; }
};

// The account's vocabulary in memory, newest write first, as the service orders it.
class MemoryVocabularyTable final : public VocabularyTable {
  public:
    std::vector<VocabularyEntry> rows;
    // Entries the service refuses for good; a request holding one writes nothing.
    std::vector<Uuid> refused;
    // Counts requests, not entries, and includes the refused ones.
    int upserts = 0;
    Task<Expected<std::vector<VocabularyEntry>>> select(Uuid) override { co_return rows; }
    Task<Expected<Done>> upsert(Uuid, std::vector<VocabularyEntry> written) override {
        ++upserts;
        // The whole request is checked before any row is touched; a refusal found halfway through
        // writing would leave the earlier entries stored.
        for (const VocabularyEntry& entry : written) {
            if (std::find(refused.begin(), refused.end(), entry.id) != refused.end()) {
                co_return fail(kRefusedDomain, 403, "new row violates row-level security policy");
            }
        }
        for (VocabularyEntry& entry : written) {
            // Removing the old copy first keeps ids unique and moves a rewritten entry to the
            // front. With rows A, B and a request of B, C, the result is C, B, A. The id is
            // compared here, before the entry is moved from.
            std::erase_if(rows, [&](const VocabularyEntry& row) { return row.id == entry.id; });
            rows.insert(rows.begin(), std::move(entry));
        }
        co_return Done{};
    }
    Task<Expected<Done>> remove(Uuid id) override {
        // Removing an id that is not there still succeeds.
        std::erase_if(rows, [&](const VocabularyEntry& row) { return row.id == id; });
        co_return Done{};
    }
    std::unique_ptr<ChangeChannel> channel(std::string, std::string) override {
        return std::make_unique<QuietChannel>();
    }
};

// The account's table in memory. Reads can be held, as a slow answer would be; a held read whose
// task is cancelled fails, as the real table's aborted request does.
class AccountTable final : public CommandTable {
  public:
    std::vector<CommandRow> rows;
    bool holdReads = false;
    int reads = 0;

    void answerReads() {
        // The list is emptied before anything is resumed, so a read that starts during the loop
        // joins a fresh list instead of growing the one being walked. `holdReads` is left as it
        // is, so later reads are held again.
        for (const Continuation<bool>& read : std::exchange(held_, {})) {
            read.resume(true);
        }
    }
    CommandRow* find(Uuid id) {
        // The pointer leads into `rows` and may dangle after any insertion or removal, so use it
        // at once.
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.id == id; });
        return found == rows.end() ? nullptr : &*found;
    }

    Task<Expected<std::vector<CommandRow>>> select(Uuid userId) override {
        // Counted before the hold, so a test can see that a read has begun while it is still
        // waiting.
        ++reads;
        if (holdReads) {
            const bool answered = co_await suspendUntil<bool>([this](Continuation<bool> read) {
                // The cancel handler is attached before the continuation is moved into the list.
                // The bool tells the two wake-ups apart: true from `answerReads`, false from
                // cancellation.
                read.onCancel([](const Continuation<bool>& woken) { woken.resume(false); });
                held_.push_back(std::move(read));
            });
            if (!answered) {
                co_return fail("AccountTable", -999, "cancelled");
            }
        }
        // Rows are gathered after the wait, so a held read returns the table as it stands on
        // release, not as it was when asked.
        std::vector<CommandRow> mine;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(mine),
                     [&](const CommandRow& row) { return row.userId == userId; });
        // Rows with equal `sortOrder` keep their order in the table, which makes the answer
        // repeatable.
        std::stable_sort(mine.begin(), mine.end(),
                         [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; });
        co_return mine;
    }
    Task<Expected<Done>> insert(std::vector<CommandRow> inserted) override {
        rows.insert(rows.end(), inserted.begin(), inserted.end());
        co_return Done{};
    }
    Task<Expected<Done>> upsert(CommandRow row) override {
        if (CommandRow* existing = find(row.id)) {
            *existing = row;
        } else {
            rows.push_back(row);
        }
        co_return Done{};
    }
    Task<Expected<UpdateResult>> update(Uuid id, CommandChanges changes,
                                        std::optional<std::string>) override {
        CommandRow* existing = find(id);
        // A missing row is reported as an outcome within a success, not as a failure.
        if (!existing) {
            co_return UpdateResult{UpdateOutcome::gone};
        }
        // A change left unset keeps the row's present value. The unnamed last argument plays no
        // part in the update.
        existing->name = changes.name.value_or(existing->name);
        existing->prompt = changes.prompt.value_or(existing->prompt);
        existing->letter = changes.letter.value_or(existing->letter);
        co_return UpdateResult{};
    }
    Task<Expected<Done>> remove(Uuid id) override {
        std::erase_if(rows, [&](const CommandRow& row) { return row.id == id; });
        co_return Done{};
    }
    std::unique_ptr<ChangeChannel> channel(std::string, std::string) override {
        return std::make_unique<QuietChannel>();
    }

  private:
    std::vector<Continuation<bool>> held_;
};

// The backend's answer, given at once or held until the test releases it.
class FakeExport final : public DataExport {
  public:
    // Read only once any hold is over, so a test can still change it while a fetch is waiting.
    Expected<std::string, DataExportError> answer = std::string("{}");
    bool hold = false;
    int fetches = 0;

    Task<Expected<std::string, DataExportError>> fetch() override {
        ++fetches;
        if (hold) {
            co_await suspendUntil<bool>(
                [this](Continuation<bool> held) { held_.push_back(std::move(held)); });
        }
        co_return answer;
    }
    void release() {
        // Frees every waiting fetch at once, emptying the list first for the same reason as
        // `answerReads`.
        for (const Continuation<bool>& held : std::exchange(held_, {})) {
            held.resume(true);
        }
    }

  private:
    std::vector<Continuation<bool>> held_;
};

class FakeSystem final : public PermissionProvider, public Workspace {
  public:
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool accessibility = false;
    bool inputMonitoring = false;
    // What the consent prompt answers when the status is not determined.
    bool userGrantsMicrophone = true;
    bool inputMonitoringGrantedOnRequest = false;
    int prompts = 0;
    std::vector<std::string> opened;
    std::thread answerer;

    ~FakeSystem() override {
        // Destroying a thread that is still joinable ends the process. Joining also means the
        // completion has returned before the fields go away.
        if (answerer.joinable()) {
            answerer.join();
        }
    }

    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        // A settled status is answered on the caller's thread, before this method returns, and
        // counts no prompt.
        if (microphone != MicrophoneAuthorization::notDetermined) {
            completion(microphone == MicrophoneAuthorization::authorized);
            return;
        }
        ++prompts;
        // The status is settled before the thread starts, so the completion sees the new value and
        // a repeat request takes the early return. Assigning to `answerer` while it is joinable
        // would end the process, so a test that resets the status must join it first.
        microphone = userGrantsMicrophone ? MicrophoneAuthorization::authorized
                                          : MicrophoneAuthorization::denied;
        // The system answers on a thread of its own.
        answerer =
            std::thread([completion, granted = userGrantsMicrophone] { completion(granted); });
    }
    bool isAccessibilityTrusted() override { return accessibility; }
    bool checkInputMonitoringAccess() override { return inputMonitoring; }
    bool requestInputMonitoringAccess() override {
        // The request overwrites the current status with the flag, even turning a granted one off
        // when the flag is false.
        inputMonitoring = inputMonitoringGrantedOnRequest;
        return inputMonitoringGrantedOnRequest;
    }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

}  // namespace talvo::testing
