#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "commands/CommandStore.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/LocalServer.h"

namespace talvo::testing {
namespace {

DictationCommand command(std::string name, std::string letter) {
    return {Uuid::random(), std::move(name), "Do " + letter, std::move(letter)};
}

class FakeAccount final : public AccountState {
  public:
    const Observable<AuthStatus>& status() const override { return status_; }
    const Observable<std::optional<Session>>& session() const override { return session_; }
    Task<> signOut() override {
        signOutNow();
        co_return;
    }
    void signIn(Uuid user) {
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

class QuietChannel final : public ChangeChannel {
  public:
    Subscription onChange(ChangeKind, std::function<void()>) override { return {}; }
    Subscription onJoined(std::function<void()>) override { return {}; }
    Task<Expected<Done>> subscribe() override { co_return Done{}; }
    Task<> unsubscribe() override { co_return; }
};

// The account's table in memory: unreachable on demand, and a read that can be held after it
// has taken its rows, as a slow answer from the service would be.
class MemoryTable final : public CommandTable {
  public:
    std::map<Uuid, CommandRow> rows;
    bool offline = false;
    bool holdNextSelect = false;

    void releaseHeld() {
        for (const auto& waiter : std::exchange(held_, {})) {
            waiter.resume(Done{});
        }
    }
    bool holding() const { return !held_.empty(); }

    Task<Expected<std::vector<CommandRow>>> select(Uuid userId) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        std::vector<CommandRow> mine;
        for (const auto& [id, row] : rows) {
            if (row.userId == userId) {
                mine.push_back(row);
            }
        }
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
        rows[row.id] = row;
        co_return Done{};
    }
    Task<Expected<Done>> remove(Uuid id) override {
        if (offline) {
            co_return fail("MemoryTable", -1004, "Could not connect to the server.");
        }
        rows.erase(id);
        co_return Done{};
    }
    std::unique_ptr<ChangeChannel> channel(std::string, std::string) override {
        return std::make_unique<QuietChannel>();
    }

  private:
    std::vector<Continuation<Done>> held_;
};

class CommandEditsTest : public ::testing::Test {
  protected:
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& c : store->commands()()) {
            out.push_back(c.name);
        }
        return out;
    }
    void seed(Uuid user, const DictationCommand& c, long long order) {
        table.rows[c.id] = {c.id, user, c.name, c.prompt, c.letter, order};
    }
    void settle() {
        ASSERT_TRUE(queue.runUntil([&] { return !store->syncing(); }));
    }
    void reload() {
        const TaskHandle done = spawn(queue, store->refetch());
        ASSERT_TRUE(queue.runUntil([&] { return done.isDone(); }));
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    FakeAccount account;
    MemoryTable table;
    MemoryPreferences preferences;
    std::unique_ptr<CommandStore> store =
        std::make_unique<CommandStore>(queue, account, table, preferences);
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
        table.holdNextSelect = true;
        spawn(queue, store->refetch());
        ASSERT_TRUE(queue.runUntil([&] { return table.holding(); }));
        account.signOutNow();
        if (switchAccount) {
            account.signIn(ben);
        }
        queue.runUntilIdle();  // the held reload is still out
        table.releaseHeld();
        queue.runUntilIdle();
        EXPECT_EQ(names(),
                  switchAccount ? std::vector<std::string>{"Ben's"} : std::vector<std::string>{})
            << "ana's reload arrived after she signed out";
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
    EXPECT_EQ(store->unconfirmedEdits(), 3U);

    reload();  // an activation while still offline
    EXPECT_EQ(names(), edited) << "a failed reload keeps the list";
    table.rows[kept.id].name = "Kept (edited elsewhere)";
    // The application quits before the service is back; the edits live in the preferences.
    store.reset();
    table.offline = true;
    store = std::make_unique<CommandStore>(queue, account, table, preferences);
    settle();
    EXPECT_EQ(store->unconfirmedEdits(), 3U);
    EXPECT_EQ(names(), (std::vector<std::string>{"New name", "Added offline"}))
        << "shown over whatever the service answers, even nothing";

    table.offline = false;
    reload();
    EXPECT_EQ(store->unconfirmedEdits(), 0U);
    EXPECT_FALSE(preferences.data(CommandStore::kPendingKey));
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Kept (edited elsewhere)", "New name", "Added offline"}));
    EXPECT_EQ(table.rows.at(renamed.id).name, "New name");
    EXPECT_EQ(table.rows.count(dropped.id), 0U);
    EXPECT_EQ(table.rows.at(added.id).userId, ana);
    for (const std::string& line : logs->messages("CommandStore")) {
        EXPECT_EQ(line.find("Do "), std::string::npos) << "no prompt in the log: " << line;
    }
}

TEST_F(CommandEditsTest, ACommandAddedDuringTheFirstLoadStaysInTheList) {
    seed(ana, command("Existing", "e"), 0);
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

}  // namespace
}  // namespace talvo::testing
