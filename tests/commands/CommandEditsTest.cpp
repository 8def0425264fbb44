/*
 * Exercises CommandStore's handling of edits that meet an outage, a refusal, a change from another
 * device, an account switch or a restart. A test edits through the store, which shows the change
 * at once, keeps it in the preferences until it is confirmed and sends it to the table; the test
 * then compares the store's list, the table's rows, the pending count and the notices. The
 * in-memory table stands for the service and has switches to go offline, refuse rows or hold a
 * call midway. Nothing moves until the manual queue is run, so each scenario sets its switches
 * first and then settles or reloads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "commands/CommandStore.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/LocalServer.h"
#include "support/ServiceFakes.h"

namespace talvo::testing {
namespace {

// command("Mail", "m") gets the prompt "Do m" and the letter "m". Braced initialisers are
// evaluated left to right, so the prompt is built before letter is moved from.
DictationCommand command(std::string name, std::string letter) {
    return {Uuid::random(), std::move(name), "Do " + letter, std::move(letter)};
}

// An account that changes state at once when told to, with no network or waiting in between.
class FakeAccount final : public Account {
  public:
    const Observable<AuthStatus>& status() const override { return status_; }
    const Observable<std::optional<Session>>& session() const override { return session_; }
    Task<> signOut() override {
        signOutNow();
        co_return;
    }
    void signIn(Uuid user) {
        // The session is set before the status, so code that reacts to the signed-in status
        // already finds the user.
        session_ = Session{"token", user, std::nullopt};
        status_ = AuthStatus::signedIn();
    }
    void signOutNow() {
        session_ = std::nullopt;
        status_ = AuthStatus::signedOut();
    }

  private:
    Observable<AuthStatus> status_{AuthStatus::signedOut()};
    Observable<std::optional<Session>> session_;
};

// The account's table in memory: unreachable on demand, refusing chosen rows for good, stamping
// every write as the service does, and a read that can be held after it has taken its rows, as a
// slow answer from the service would be.
class MemoryTable final : public CommandTable {
  public:
    // Holds the rows of all accounts, keyed by command id. Tests may write to it directly, which
    // leaves the row's stamp as it was.
    std::map<Uuid, CommandRow> rows;
    // Read at the start of a call only, so a call already held still lands if the table goes
    // offline before it is released.
    bool offline = false;
    // Used up by the next select; later ones pass while the first is still held.
    bool holdNextSelect = false;
    bool holdNextUpdate = false;
    // Looked at by upsert and update, after the offline check, so a refused row still fails as
    // unreachable during an outage.
    std::map<Uuid, std::string> refused;  // the service's reason
    int stamps = 0;

    // A write made on another device.
    void writeElsewhere(Uuid id, const std::function<void(CommandRow&)>& change) {
        change(rows.at(id));
        stamp(rows.at(id));
    }

    void releaseHeld() {
        // The list is emptied before anyone is resumed, so a resumed task that gets held again
        // joins a fresh list and does not change the one being walked.
        for (const auto& waiter : std::exchange(held_, {})) {
            waiter.resume(Done{});
        }
    }
    bool holding() const { return !held_.empty(); }

    Task<Expected<std::vector<CommandRow>>> select(Uuid userId) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        // The rows are copied before the possible hold, so a released select answers with the
        // table as it was when the call came in.
        std::vector<CommandRow> mine;
        for (const auto& [id, row] : rows) {
            if (row.userId == userId) {
                mine.push_back(row);
            }
        }
        // An empty sort order compares less than any number, so such rows come first in the
        // answer.
        std::sort(mine.begin(), mine.end(),
                  [](const auto& a, const auto& b) { return a.sortOrder < b.sortOrder; });
        if (std::exchange(holdNextSelect, false)) {
            co_await suspendUntil<Done>([this](Continuation<Done> c) { held_.push_back(c); });
        }
        co_return mine;
    }
    Task<Expected<Done>> insert(std::vector<CommandRow> inserted) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        for (auto& row : inserted) {
            rows[row.id] = row;
        }
        co_return Done{};
    }
    Task<Expected<Done>> upsert(CommandRow row) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        // A refusal has its own error domain and carries the service's reason, which the store
        // repeats in its notice; an outage has neither, and the edit is kept.
        if (auto reason = refused.find(row.id); reason != refused.end()) {
            co_return fail(kRefusedDomain, 400, reason->second);
        }
        rows[row.id] = row;
        stamp(rows[row.id]);
        co_return Done{};
    }
    Task<Expected<UpdateResult>> update(Uuid id, CommandChanges changes,
                                        std::optional<std::string> madeAt) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        if (auto reason = refused.find(id); reason != refused.end()) {
            co_return fail(kRefusedDomain, 400, reason->second);
        }
        // The hold comes before the row is looked up, so unlike select, a released update acts on
        // the row as it is at release.
        if (std::exchange(holdNextUpdate, false)) {
            co_await suspendUntil<Done>([this](Continuation<Done> c) { held_.push_back(c); });
        }
        const auto row = rows.find(id);
        // A deleted row is an outcome and not an error, so the edit is finished with instead of
        // being tried again.
        if (row == rows.end()) {
            co_return UpdateResult{UpdateOutcome::gone};
        }
        // madeAt is the stamp of the row the edit was made over. With madeAt "t1" and a row now at
        // "t5", nothing is written; without a madeAt the check is skipped.
        if (madeAt && row->second.updatedAt != madeAt) {
            co_return UpdateResult{UpdateOutcome::superseded};
        }
        // Columns the edit did not change are empty here and keep the row's present value, which
        // may come from another device.
        row->second.name = changes.name.value_or(row->second.name);
        row->second.prompt = changes.prompt.value_or(row->second.prompt);
        row->second.letter = changes.letter.value_or(row->second.letter);
        stamp(row->second);
        // Returns the new stamp, so the next edit can be based on this write without a reload.
        co_return UpdateResult{UpdateOutcome::applied, row->second.updatedAt};
    }
    Task<Expected<Done>> remove(Uuid id) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        // Erasing an id that is not there also succeeds, so a repeated removal does no harm.
        rows.erase(id);
        co_return Done{};
    }
    std::unique_ptr<ChangeChannel> channel(std::string, std::string) override {
        return std::make_unique<QuietChannel>();
    }

  private:
    // Gives "t1", "t2" and so on, one counter for the whole table. Stamps are compared for
    // equality only; as strings, "t10" would sort before "t9".
    void stamp(CommandRow& row) { row.updatedAt = "t" + std::to_string(++stamps); }

    std::vector<Continuation<Done>> held_;
};

class CommandEditsTest : public ::testing::Test {
  protected:
    // Keeps the store's order, so comparing with a vector checks the order as well as the names.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : store->commands()()) {
            out.push_back(c.name);
        }
        return out;
    }
    void seed(Uuid user, const DictationCommand& c, std::optional<long long> order) {
        table.rows[c.id] = {c.id, user, c.name, c.prompt, c.letter, order};
        // The row was just written without a stamp; an empty change from elsewhere gives it one.
        table.writeElsewhere(c.id, [](CommandRow&) {});
    }
    // Waits for the store to stop syncing, which does not mean that its edits went through:
    // offline, it settles with them still pending.
    void settle() {
        ASSERT_TRUE(queue.runUntil([&] { return !store->syncing(); }));
    }
    void reload() {
        const TaskHandle done = spawn(queue, store->refetch());
        ASSERT_TRUE(queue.runUntil([&] { return done.isDone(); }));
    }

    // Signs Ana in with her rows loaded, then cuts the service off.
    void anaOffline() {
        // The rows must be loaded before the table goes offline, or the store would have nothing
        // to edit.
        account.signIn(ana);
        settle();
        table.offline = true;
    }
    // Lets the service answer again and waits for the edits to go out and the list to reload.
    void backOnline() {
        table.offline = false;
        reload();
        settle();
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    FakeAccount account;
    MemoryTable table;
    MemoryPreferences preferences;
    std::unique_ptr<CommandStore> makeStore() {
        auto made = std::make_unique<CommandStore>(queue, account, table, preferences);
        made->setNoticeHandler([this](const std::string& text) { notices.push_back(text); });
        return made;
    }
    // Talvo quits and starts again: the edits it kept come back from the preferences.
    void restart() {
        // The old store is gone before the new one is built, so two never share the account and
        // preferences. Account, table and preferences carry over as they are.
        store.reset();
        store = makeStore();
    }
    // Declared after the queue, account, table and preferences, which makeStore() passes to the
    // store.
    std::unique_ptr<CommandStore> store = makeStore();
    std::vector<std::string> notices;
    Uuid ana = Uuid::random();
    Uuid ben = Uuid::random();
};

TEST_F(CommandEditsTest, AReloadInFlightNeverShowsAnotherAccountsCommands) {
    seed(ana, command("Ana's", "a"), 0);
    seed(ben, command("Ben's", "b"), 0);
    account.signIn(ana);
    settle();
    ASSERT_EQ(names(), std::vector<std::string>{"Ana's"});

    for (const bool switchAccount : {false, true}) {
        // The held select already has the first account's rows, so its late answer is exactly the
        // one that must not show.
        table.holdNextSelect = true;
        spawn(queue, store->refetch());
        ASSERT_TRUE(queue.runUntil([&] { return table.holding(); }));
        account.signOutNow();
        if (switchAccount) {
            // The hold was used up by the reload, so the second account's own load goes through
            // while the old one is still out.
            account.signIn(ben);
        }
        queue.runUntilIdle();  // the held reload is still out
        table.releaseHeld();
        queue.runUntilIdle();
        EXPECT_EQ(names(),
                  switchAccount ? std::vector<std::string>{"Ben's"} : std::vector<std::string>{})
            << "ana's reload arrived after she signed out";
        // Back to the first account with its rows loaded, as the next round expects.
        account.signOutNow();
        account.signIn(ana);
        settle();
    }
}

TEST_F(CommandEditsTest, EditsMadeWhileTheServiceIsDownSurviveReloadsAndARestart) {
    const auto kept = command("Kept", "k");
    const auto renamed = command("Old name", "r");
    const auto dropped = command("Dropped", "d");
    seed(ana, kept, 0);
    seed(ana, renamed, 1);
    seed(ana, dropped, 2);
    account.signIn(ana);
    settle();

    table.offline = true;
    auto newName = renamed;
    newName.name = "New name";
    store->update(newName);
    auto touched = dropped;
    touched.name = "Touched then dropped";
    store->update(touched);
    store->remove(dropped.id);  // the newer edit wins, a removal included
    const auto added = command("Added offline", "a");
    store->add(added);
    settle();
    const std::vector<std::string> edited = {"Kept", "New name", "Added offline"};
    EXPECT_EQ(names(), edited);
    // Four calls leave three edits, because the removal took the place of the earlier rename of
    // the same command.
    EXPECT_EQ(store->unconfirmedEdits(), 3U);

    reload();  // an activation while still offline
    EXPECT_EQ(names(), edited) << "a failed reload keeps the list";
    // Written straight into the table, so the store can learn of it only through a reload that
    // succeeds.
    table.rows[kept.id].name = "Kept (edited elsewhere)";
    // The application quits before the service is back; the edits live in the preferences.
    table.offline = true;
    restart();
    settle();
    EXPECT_EQ(store->unconfirmedEdits(), 3U);
    EXPECT_EQ(names(), std::vector<std::string>{"Added offline"})
        << "a new command shows even before the service answers; a renamed one waits for its row";

    table.offline = false;
    reload();
    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    // Once nothing is pending the key itself is removed; an empty list is not left behind.
    EXPECT_FALSE(preferences.data(CommandStore::kPendingKey));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Kept (edited elsewhere)", "New name", "Added offline"}));
    EXPECT_EQ(table.rows.at(renamed.id).name, "New name");
    EXPECT_EQ(table.rows.count(dropped.id), 0U);
    EXPECT_EQ(table.rows.at(added.id).userId, ana);
    // Prompts made by command() start with "Do ", so this text in a log line would mean that a
    // prompt was written there.
    for (const std::string& line : logs->messages("CommandStore")) {
        EXPECT_EQ(line.find("Do "), std::string::npos) << "no prompt in the log: " << line;
    }
}

TEST_F(CommandEditsTest, ACommandAddedDuringTheFirstLoadStaysInTheList) {
    seed(ana, command("Existing", "e"), 0);
    // Set before signing in, so the very first load is held, with rows taken before the new
    // command exists.
    table.holdNextSelect = true;
    account.signIn(ana);
    ASSERT_TRUE(queue.runUntil([&] { return table.holding(); }));
    store->add(command("Added while loading", "n"));
    queue.runUntilIdle();
    table.releaseHeld();
    settle();
    // Both at sort position 0: the new one was added to the list as it stood, empty.
    EXPECT_THAT(names(), ::testing::UnorderedElementsAre("Existing", "Added while loading"));
}

TEST_F(CommandEditsTest, AnEditTheServiceRefusesIsGivenUpOnceAndTheOthersStillGoOut) {
    const auto refusedRename = command("Service's name", "r");
    const auto keptRename = command("Old", "k");
    const auto doomed = command("Doomed", "d");
    seed(ana, refusedRename, 0);
    seed(ana, keptRename, 1);
    seed(ana, doomed, 2);
    anaOffline();

    auto renamed = refusedRename;
    renamed.name = "Refused name";
    store->update(renamed);
    const auto refusedAdd = command("Refused add", "x");
    store->add(refusedAdd);
    auto kept = keptRename;
    kept.name = "New";
    store->update(kept);
    store->remove(doomed.id);
    const auto added = command("Added", "a");
    store->add(added);
    // Set after the edits are made but before the service is back, so the refusals are first met
    // when the kept edits go out.
    table.refused[refusedRename.id] = "value too long for type character varying(40)";
    table.refused[refusedAdd.id] = "new row violates check constraint";
    settle();
    // Two renames, two additions and a removal, one for each command touched.
    ASSERT_EQ(store->unconfirmedEdits(), 5U);

    backOnline();
    EXPECT_EQ(store->unconfirmedEdits(), 0U) << "nothing refused is sent again";
    EXPECT_FALSE(preferences.data(CommandStore::kPendingKey));
    // Two edits are refused but one notice is shown, with the reason given for the rename, which
    // was made first.
    EXPECT_EQ(notices, std::vector<std::string>{"A shortcut could not be saved: value too long "
                                                "for type character varying(40)"})
        << "told once, in the service's words";
    EXPECT_EQ(names(), (std::vector<std::string>{"Service's name", "New", "Added"}))
        << "the refused edits give way to the service's rows; the others went through";
    EXPECT_EQ(table.rows.at(keptRename.id).name, "New");
    EXPECT_EQ(table.rows.count(doomed.id), 0U);
    EXPECT_EQ(table.rows.count(added.id), 1U);
}

TEST_F(CommandEditsTest, AnUnreachableServiceIsTriedAgainLaterWithoutAnyoneAsking) {
    const auto mail = command("Mail", "m");
    seed(ana, mail, 0);
    anaOffline();
    auto renamed = mail;
    renamed.name = "Letters";
    store->update(renamed);
    settle();
    // The first two waits end in another failed attempt and the third, after the service is back,
    // succeeds. No reload is asked for, so the store's own timer has to do this.
    queue.advance(CommandStore::kRetrySeconds[0]);
    queue.advance(CommandStore::kRetrySeconds[1]);
    EXPECT_EQ(store->unconfirmedEdits(), 1U) << "still unreachable, still kept";
    EXPECT_TRUE(notices.empty()) << "an outage is not the user's to hear of";

    table.offline = false;
    queue.advance(CommandStore::kRetrySeconds[2]);
    settle();
    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    EXPECT_EQ(table.rows.at(mail.id).name, "Letters");
}

TEST_F(CommandEditsTest, AnOfflineEditGivesWayToANewerOrDeletedRowAndSendsOnlyWhatItChanged) {
    const auto changedElsewhere = command("Mine", "c");
    const auto deletedElsewhere = command("Deleted", "g");
    const auto untouchedElsewhere = command("Untouched", "u");
    const auto unstamped = command("Unstamped", "s");
    // Seeding stamps these rows "t1" to "t4" in this order; the last one then loses its stamp.
    for (const auto& [c, order] : {std::pair{changedElsewhere, 0}, std::pair{deletedElsewhere, 1},
                                   std::pair{untouchedElsewhere, 2}, std::pair{unstamped, 3}}) {
        seed(ana, c, order);
    }
    table.rows[unstamped.id].updatedAt.reset();  // a row from before rows carried their time
    anaOffline();

    for (auto c : {changedElsewhere, deletedElsewhere, untouchedElsewhere, unstamped}) {
        c.name += " (renamed here)";
        store->update(c);
    }
    // This moves the row from "t1" to "t5", so the rename made over "t1" is superseded when it
    // goes out.
    table.writeElsewhere(changedElsewhere.id, [](CommandRow& row) { row.prompt = "Newer"; });
    table.rows.erase(deletedElsewhere.id);
    // The rename was made over a row with no stamp, so there is nothing to compare and it is
    // applied, although the row has changed since.
    table.writeElsewhere(unstamped.id, [](CommandRow& row) { row.prompt = "Kept prompt"; });
    backOnline();

    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    const CommandRow& newer = table.rows.at(changedElsewhere.id);
    EXPECT_EQ(newer.name, "Mine") << "the service's newer row wins";
    EXPECT_EQ(newer.prompt, "Newer");
    EXPECT_EQ(table.rows.count(deletedElsewhere.id), 0U) << "not brought back";
    EXPECT_EQ(table.rows.at(untouchedElsewhere.id).name, "Untouched (renamed here)");
    EXPECT_EQ(table.rows.at(unstamped.id).name, "Unstamped (renamed here)");
    EXPECT_EQ(table.rows.at(unstamped.id).prompt, "Kept prompt")
        << "only the renamed column was sent";
    // Only the superseded rename is reported; the one whose row was deleted is dropped without a
    // notice.
    EXPECT_EQ(notices, std::vector<std::string>{"A shortcut could not be saved: it was changed "
                                                "on another device first"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Mine", "Untouched (renamed here)",
                                                 "Unstamped (renamed here)"}));
}

// Each landed edit changes the row's stamp, so the store must take its own new stamp as the next
// base, or it would mistake its own write for another device's.
TEST_F(CommandEditsTest, EditsMadeOneOverAnotherAllLand) {
    const auto mail = command("Mail", "m");
    seed(ana, mail, 0);
    account.signIn(ana);
    settle();

    auto edited = mail;
    edited.name = "Letters";
    store->update(edited);
    settle();
    edited.prompt = "Write a letter";
    store->update(edited);  // before any reload: over the row as the first edit left it
    settle();
    // The seed is "t1" and the first two edits make it "t3". The held edit goes out over "t3" and
    // leaves "t4", so the rename made meanwhile would be superseded if it still named "t3".
    table.holdNextUpdate = true;
    edited.letter = "l";
    store->update(edited);
    ASSERT_TRUE(queue.runUntil([&] { return table.holding(); }));
    edited.name = "Post";
    store->update(edited);  // while the one before is on its way
    table.releaseHeld();
    settle();

    EXPECT_TRUE(notices.empty()) << "nothing here was changed elsewhere";
    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    const CommandRow& row = table.rows.at(mail.id);
    EXPECT_EQ(std::tie(row.name, row.prompt, row.letter),
              std::tie(edited.name, edited.prompt, edited.letter));
}

TEST_F(CommandEditsTest, AnEditMadeOverOneOnItsWayKeepsThatBaseAcrossARestart) {
    const auto mail = command("Mail", "m");
    seed(ana, mail, 0);
    account.signIn(ana);
    settle();

    // The held update has already passed the offline check, so it lands on release and moves the
    // row from "t1" to "t2"; only the second edit meets the outage.
    table.holdNextUpdate = true;
    auto edited = mail;
    edited.name = "Letters";
    store->update(edited);
    ASSERT_TRUE(queue.runUntil([&] { return table.holding(); }));
    edited.prompt = "Write a letter";
    store->update(edited);
    table.offline = true;  // the first lands; the second finds the service gone
    table.releaseHeld();
    settle();
    ASSERT_EQ(store->unconfirmedEdits(), 1U);

    table.offline = false;
    // The kept edit must come back with "t2" as its base. With "t1" it would be superseded by this
    // device's own first edit and cause a notice.
    restart();  // Talvo stopped before the service was back
    settle();
    reload();
    EXPECT_TRUE(notices.empty()) << "the row changed only by this device's own first edit";
    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    const CommandRow& row = table.rows.at(mail.id);
    EXPECT_EQ(std::tie(row.name, row.prompt), std::tie(edited.name, edited.prompt));
}

// A letter shared by two commands must pick the same one on each load, so ties need a fixed rule.
TEST_F(CommandEditsTest, CommandsSharingALetterAreChosenBySortOrderThenId) {
    struct Case {
        std::optional<long long> first;
        std::optional<long long> second;
        bool firstWins;  // with the first having the smaller id
    };
    // The lower sort order wins, a missing one comes after any number, and the smaller id settles
    // a tie: with 2 and 2, or with both missing, the first is chosen.
    const Case cases[] = {{0, 1, true},
                          {1, 0, false},
                          {2, 2, true},
                          {std::nullopt, 5, false},
                          {std::nullopt, std::nullopt, true}};
    for (const Case& c : cases) {
        table.rows.clear();
        auto one = command("One", "e");
        auto two = command("Two", "e");
        // Ids are random, so they are swapped when needed to give the first command the smaller
        // one, which the tie cases rely on.
        if (two.id < one.id) {
            std::swap(one.id, two.id);
        }
        seed(ana, one, c.first);
        seed(ana, two, c.second);
        // Signing out and in again makes the store load this case's rows afresh.
        account.signOutNow();
        account.signIn(ana);
        settle();
        const auto chosen = store->commandForKeyCode(*keyCodeForLetter("e"));
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, c.firstWins ? "One" : "Two")
            << "sort orders " << c.first.value_or(-1) << ", " << c.second.value_or(-1);
    }
}

}  // namespace
}  // namespace talvo::testing
