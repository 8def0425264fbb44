/*
 * Checks the command store in two settings: alone with in-memory fakes, for key lookup and
 * parsing, and against a local server, for sync between simulated installations. In the sync tests
 * every device shares the fixture's one queue, so pumping that queue moves all of them and a test
 * steers time itself. An edit goes into one device's store, passes through a counting wrapper to
 * the hosted table, and comes back to the other device through the change feed. Sign-in has to
 * settle before counters are sampled, because it causes loads and a subscription of its own.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/AuthManager.h"
#include "account/HostedServiceClient.h"
#include "commands/CommandStore.h"
#include "commands/HostedCommandTable.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/Await.h"
#include "support/LocalServer.h"

namespace talvo {
namespace {

// The order inside the braces matters: they are evaluated left to right, so the prompt reads the
// letter before the last field moves it away. Each call makes a new id, so two commands with equal
// texts are still different commands.
DictationCommand command(std::string name, std::string letter) {
    return {Uuid::random(), std::move(name), "Do " + letter, std::move(letter)};
}

// A table that counts what the store asks of it and passes it on (or refuses, without one).
class CountingTable final : public CommandTable {
  public:
    // The inner table is borrowed and has to outlive this one. Without one, select() fails in an
    // orderly way, but the other calls use the pointer unchecked, so a table built this way suits
    // signed-out tests only.
    explicit CountingTable(CommandTable* inner = nullptr) : inner_(inner) {}
    int selects = 0;
    int writes = 0;
    int channels = 0;
    // Refuses inserts only; upserts, updates and removals still go through.
    bool failInserts = false;

    Task<Expected<std::vector<CommandRow>>> select(Uuid userId) override {
        // Counted before the check, so a refused load counts as a load too.
        ++selects;
        if (!inner_) {
            co_return fail("CountingTable", 0, "no table");
        }
        Expected<std::vector<CommandRow>> rows = co_await inner_->select(userId);
        co_return rows;
    }
    Task<Expected<Done>> insert(std::vector<CommandRow> rows) override {
        // A refused insert also counts: the number tells what the store attempted, not what was
        // stored.
        ++writes;
        if (failInserts) {
            co_return fail("CountingTable", 503, "the service is unavailable");
        }
        Expected<Done> done = co_await inner_->insert(std::move(rows));
        co_return done;
    }
    Task<Expected<Done>> upsert(CommandRow row) override {
        ++writes;
        Expected<Done> done = co_await inner_->upsert(std::move(row));
        co_return done;
    }
    Task<Expected<UpdateResult>> update(Uuid id, CommandChanges changes,
                                        std::optional<std::string> madeAt) override {
        // The caller's madeAt is passed on untouched, so the decision whether the row has changed
        // since then stays with the wrapped table.
        ++writes;
        Expected<UpdateResult> outcome =
            co_await inner_->update(id, std::move(changes), std::move(madeAt));
        co_return outcome;
    }
    Task<Expected<Done>> remove(Uuid id) override {
        ++writes;
        Expected<Done> done = co_await inner_->remove(id);
        co_return done;
    }
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) override {
        // Counts requests for a channel, so a store that subscribed again would show up as a
        // second one.
        ++channels;
        return inner_->channel(std::move(name), std::move(filter));
    }

  private:
    CommandTable* inner_;
};

// An account that stays signed out: nothing changes the status or fills the session, so a store
// given this account has no user to sync for.
class SignedOut final : public Account {
  public:
    const Observable<AuthStatus>& status() const override { return status_; }
    const Observable<std::optional<Session>>& session() const override { return session_; }
    Task<> signOut() override { co_return; }

  private:
    Observable<AuthStatus> status_{AuthStatus::signedOut()};
    Observable<std::optional<Session>> session_;
};

TEST(CommandStoreKeysTest, LettersSelectKeysByTheirFirstCharacter) {
    ManualMainQueue queue;
    SignedOut auth;
    CountingTable table;
    testing::MemoryPreferences preferences;
    ScopedLogCapture logs;
    CommandStore store(queue, auth, table, preferences);
    // Lets work queued during construction finish, so that what follows is caused by the edits
    // alone.
    queue.runUntilIdle();

    const auto capitalA = command("Capital", "A");
    const auto ab = command("Two letters", "ab");
    const auto hash = command("Hash", "#");
    const auto empty = command("Empty", "");
    const auto firstK = command("First k", "k");
    const auto secondK = command("Second k", "k");
    for (const auto& c : {capitalA, ab, hash, empty, firstK, secondK}) {
        store.add(c);
    }
    // The six include an empty letter, a symbol and two pairs competing for one key.
    EXPECT_EQ(store.commands()().size(), 6U) << "nothing is validated away";
    // "A" and "ab" both lead to key 0, because case is ignored and only the first character
    // counts. The command added first holds the key.
    EXPECT_EQ(store.commandForKeyCode(0), capitalA);
    // Six commands bind two keys: the a pair shares 0, the k pair shares 40, and "#" and the empty
    // letter bind none.
    EXPECT_EQ(store.boundKeyCodes(), (std::set<KeyCode>{0, 40}));
    EXPECT_EQ(store.commandForKeyCode(40), firstK);
    EXPECT_EQ(store.commandForKeyCode(1), std::nullopt);
    EXPECT_EQ(logs->count("CommandStore", "add() before sign-in — keeping in memory only"), 6U);

    store.remove(capitalA.id);
    // The key passes to the next command in the list that asks for it; "ab" was hidden by "A"
    // until now.
    EXPECT_EQ(store.commandForKeyCode(0), ab);
    store.update(command("Unknown", "z"));
    // Six less the one removed. The update carried an id the store does not hold, and it neither
    // adds a command nor changes the count.
    EXPECT_EQ(store.commands()().size(), 5U);
    queue.runUntilIdle();
    EXPECT_EQ(table.writes, 0) << "signed out: edits stay in memory";
}

TEST(CommandStoreKeysTest, ALettersKeyIsDecidedByItsFirstCharacter) {
    // An empty key means that the letter is accepted as text but selects no key.
    struct Case {
        const char* letter;
        std::optional<KeyCode> key;
    };
    // The invalid byte and the "a" after it are separate literals on purpose: written as one, the
    // hex escape would swallow the "a" as another digit. The pair shows that a broken first byte
    // is not skipped in favour of the valid letter behind it.
    for (const Case& c : {
             Case{"k", 40},
             Case{"\u212A", 40},   // the Kelvin sign is a capital K
             Case{"\u0130x", 34},  // İ lower-cases to i and a combining dot
             Case{"7", 26},
             Case{"\u00C9", {}},   // É: a letter, but no key of the table
             Case{"\u00E9a", {}},  // its first character decides, not the a after it
             Case{"\uFF21", {}},   // a full-width A
             Case{"\xFF"
                  "a",
                  {}},  // not UTF-8
             Case{"", {}},
         }) {
        EXPECT_EQ(keyCodeForLetter(c.letter), c.key) << c.letter;
    }
}

TEST(CommandStoreKeysTest, AMalformedRowIsRefusedWithoutQuotingIt) {
    // The two literals join in the middle of the user id. Everything in the row is well formed
    // except the letter, a number where a string is needed, so decoding fails on a row that does
    // hold a prompt.
    const Expected<std::vector<CommandRow>> rows = decodeRows(
        R"([{"id":"4D1C2F9E-8A57-4B43-9F0E-2B6F8F3C1A10","user_id":"4D1C2F9E-8A57-4B43-9F0E-)"
        R"(2B6F8F3C1A11","name":"Mail","prompt":"my private prompt","letter":5}])");
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().description.find("private"), std::string::npos)
        << "the error is logged; a user's prompt does not belong there";
}

TEST(CommandStoreKeysTest, LegacyDataIsAJsonArrayOfCommands) {
    // Legacy entries carry no user id and no sort order, unlike the rows of the table, and must
    // decode without them.
    const auto valid = decodeLegacyCommands(
        R"([{"id":"4D1C2F9E-8A57-4B43-9F0E-2B6F8F3C1A10","name":"Mail","prompt":"P","letter":"m"}])");
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->at(0).letter, "m");
    // In turn: text that is not JSON, an object instead of an array, an id that is no UUID, and an
    // entry without an id. A single bad entry makes the whole list fail.
    for (const char* invalid :
         {"not json", "{}", R"([{"id":"x","name":"","prompt":"","letter":""}])",
          R"([{"name":"no id","prompt":"","letter":""}])"}) {
        EXPECT_FALSE(decodeLegacyCommands(invalid)) << invalid;
    }
}

// One installation of the application: its account client, auth manager and command store,
// started with what its secret store kept.
struct Device {
    Device(ManualMainQueue& queue, const Clock& clock, const ServiceConfiguration& configuration,
           std::map<std::string, std::string> kept = {})
        : client(queue, clock, secrets, browser, configuration),
          auth(client),
          table(client),
          counting(&table),
          store(queue, auth, counting, preferences) {
        // The kept secrets go in before start(), while the store is already attached to the auth
        // manager. A session restored at start therefore reaches the store the same way a fresh
        // sign-in does.
        secrets.values = std::move(kept);
        client.start();
    }
    // Members are built in this order and destroyed in reverse, and each takes references to
    // earlier ones: the client to the secrets and browser, the auth manager and table to the
    // client, the store to nearly all. Moving a member up can hand out a reference to something
    // not yet built.
    testing::MemorySecretStore secrets;
    testing::NoBrowser browser;
    HostedServiceClient client;
    AuthManager auth;
    HostedCommandTable table;
    CountingTable counting;
    testing::MemoryPreferences preferences;
    CommandStore store;
};

class CommandSyncTest : public ::testing::Test {
  protected:
    CommandSyncTest() {
        // Set before the start; the test that drops the feed posts to one of these hooks.
        local.settings.testHooks = true;
        local.start();
    }

    std::unique_ptr<Device> device(std::map<std::string, std::string> kept = {}) {
        // Held by pointer because the members refer to one another by address, so a device must
        // not move once it is built.
        return std::make_unique<Device>(queue, wallClock, local.configuration, std::move(kept));
    }
    // Signs the device in (creating the account first if `create`) and waits until its commands
    // are loaded and its change feed is joined.
    void signIn(Device& device, const std::string& email, bool create = false) {
        const TaskHandle done =
            spawn(queue, create ? device.auth.signUp(email, "correct horse 42")
                                : device.auth.signIn(email, "correct horse 42"));
        // The task being done is not enough: the store learns of its user, joins the feed and
        // loads on later turns of the queue. A test that went on sooner could sample counters that
        // are still rising. The assertion leaves only this function, so the caller goes on after a
        // failed sign-in.
        ASSERT_TRUE(queue.runUntil([&] {
            // Until the changes flow: the store reloads once more then.
            return done.isDone() && device.store.currentUserId() &&
                   device.client.realtime().flowingChannels() == 1 && !device.store.syncing();
        })) << device.auth.lastError()().value_or("");
    }
    // Tells whether the condition came true before the queue gave up, so callers assert on the
    // result.
    bool until(const std::function<bool()>& condition) { return queue.runUntil(condition); }
    // Ana's laptop and desktop, both signed in and following the feed.
    std::pair<std::unique_ptr<Device>, std::unique_ptr<Device>> anaOnTwoDevices() {
        auto laptop = device();
        auto desktop = device();
        // The laptop goes first because it creates the account that the desktop then signs in to.
        signIn(*laptop, "ana@example.com", true);
        signIn(*desktop, "ana@example.com");
        return {std::move(laptop), std::move(desktop)};
    }

    // The service's clock: this machine's, or ahead of it, as after a resume that stepped this
    // machine's clock back.
    class ServiceClock final : public Clock {
      public:
        explicit ServiceClock(const Clock& local) : local_(local) {}
        // The offset is added at each reading, so a test can shift the service's time while
        // devices are signed in.
        double now() const override { return local_.now() + ahead; }
        double ahead = 0;

      private:
        const Clock& local_;
    };

    // The queue comes first and the server last, since each clock refers to what stands above it
    // and the server reads the service's clock. Devices are locals of the tests and so are gone
    // before any of these.
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1'800'000'000};
    ServiceClock serviceClock{wallClock};
    testing::LocalServer local{serviceClock};
};

TEST_F(CommandSyncTest, EditsOnOneDeviceReachTheOtherAndNoOtherUser) {
    auto laptop = device();
    auto desktop = device();
    auto stranger = device();
    signIn(*laptop, "ana@example.com", true);
    signIn(*desktop, "ana@example.com");
    signIn(*stranger, "ben@example.com", true);
    // Sampled once ben's sign-in has settled, so that any later load must have been set off by
    // somebody else's edit.
    const int strangerLoads = stranger->counting.selects;

    auto mail = command("Email", "e");
    laptop->store.add(mail);
    // Comparing the whole list also rules out a duplicate. Each step is awaited before the next
    // edit, so adding, renaming and removing are each seen on their own.
    ASSERT_TRUE(until([&] { return desktop->store.commands()() == std::vector{mail}; }));

    mail.name = "Formal email";
    laptop->store.update(mail);
    ASSERT_TRUE(until([&] { return desktop->store.commands()() == std::vector{mail}; }));
    // The lookup by key has to return the renamed command, not the one first received.
    EXPECT_EQ(desktop->store.commandForKeyCode(14), mail);

    laptop->store.remove(mail.id);
    ASSERT_TRUE(until([&] { return desktop->store.commands()().empty(); }));
    ASSERT_TRUE(until([&] { return laptop->store.commands()().empty(); }));
    EXPECT_TRUE(stranger->store.commands()().empty());
    // An empty list alone would prove little, since a reload would fetch only ben's own rows, of
    // which there are none. The unchanged count shows that no reload was set off.
    EXPECT_EQ(stranger->counting.selects, strangerLoads) << "no change of ana's reached ben";
}

TEST_F(CommandSyncTest, ADeviceStartedWithItsKeptSessionHearsOfEdits) {
    auto [laptop, desktop] = anaOnTwoDevices();
    // The desktop restarts: signed in from its secret store, not by a sign-in.
    const auto kept = desktop->secrets.values;
    // The secrets were copied out beforehand because they are destroyed with the device. The old
    // desktop is gone before its successor starts.
    desktop.reset();
    desktop = device(kept);
    // This waits for a joined channel, not for a flowing one as signIn() does. The edit below may
    // therefore be made before changes flow, and the reload that follows at that point has to
    // bring it in.
    ASSERT_TRUE(until([&] {
        return desktop->store.currentUserId() && desktop->client.realtime().joinedChannels() == 1 &&
               !desktop->store.syncing();
    }));

    auto mail = command("Email", "e");
    laptop->store.add(mail);
    ASSERT_TRUE(until([&] { return desktop->store.commands()() == std::vector{mail}; }));
}

TEST_F(CommandSyncTest, LegacyCommandsMoveIntoTheAccountOnce) {
    auto seed = device();
    signIn(*seed, "ana@example.com", true);
    std::vector<DictationCommand> remote = {command("One", "1"), command("Two", "2"),
                                            command("Three", "3")};
    for (const auto& c : remote) {
        seed->store.add(c);
    }
    // One write for each added command; they must be under way before the next device signs in and
    // compares its legacy list with the account.
    ASSERT_TRUE(
        until([&] { return seed->counting.writes == 3 && seed->store.commands()().size() == 3; }));

    auto upgraded = device();
    const auto legacyNew = command("Legacy", "l");
    Json legacy = Json::array();
    // One entry is already in the account under the same id and one is new. So two are found, one
    // is uploaded, and the account ends with 3 + 1 = 4 commands.
    for (const auto& c : {remote[1], legacyNew}) {
        legacy.push_back(
            {{"id", c.id.string()}, {"name", c.name}, {"prompt", c.prompt}, {"letter", c.letter}});
    }
    // Placed before the sign-in, because signing in is what starts the migration.
    upgraded->preferences.dataValues[CommandStore::kLegacyDefaultsKey] = legacy.dump();
    ScopedLogCapture logs;
    signIn(*upgraded, "ana@example.com");
    EXPECT_EQ(upgraded->store.commands()().size(), 4U);
    EXPECT_EQ(upgraded->store.commands()().back(), legacyNew);
    // Success leaves two traces: the flag is set and the old list is deleted. Later sign-ins go by
    // the flag.
    EXPECT_TRUE(upgraded->preferences.boolean(CommandStore::kMigrationDoneKey));
    EXPECT_FALSE(upgraded->preferences.data(CommandStore::kLegacyDefaultsKey));
    EXPECT_TRUE(
        logs->contains("CommandStore", LogLevel::info, "migrating 2 legacy commands to Supabase"));
    EXPECT_TRUE(logs->contains("CommandStore", LogLevel::info,
                               "legacy migration complete (1 rows uploaded)"));
    // Reads the hosted table directly, past the store and the counter, so a command that exists
    // only in the store's memory cannot pass for an uploaded one.
    const auto rows =
        testing::await(queue, upgraded->table.select(*upgraded->store.currentUserId()));
    // Two layers: the first tells whether the wait ended with a result, the second whether that
    // result is rows or an error.
    ASSERT_TRUE(rows && *rows);
    ASSERT_EQ((*rows)->size(), 4U);
    EXPECT_EQ((*rows)->back().id, legacyNew.id);
    // Three rows were there before, so the new one comes after them with sort order 3.
    EXPECT_EQ((*rows)->back().sortOrder, 3);

    auto broken = device();
    broken->preferences.dataValues[CommandStore::kLegacyDefaultsKey] = "not json";
    signIn(*broken, "ana@example.com");
    // A list that cannot be read does not hold up the account's own commands. It stays as it was,
    // and the flag stays unset.
    EXPECT_EQ(broken->store.commands()().size(), 4U);
    EXPECT_FALSE(broken->preferences.boolean(CommandStore::kMigrationDoneKey));
    EXPECT_EQ(broken->preferences.data(CommandStore::kLegacyDefaultsKey), "not json");
}

TEST_F(CommandSyncTest, AFailedMigrationKeepsTheLegacyListAndOnlyTheFirstAccountGetsIt) {
    auto seed = device();
    // Creates ben's account ahead of time and leaves it empty, so that the later sign-in as ben
    // has nothing of its own to show.
    signIn(*seed, "ben@example.com", true);
    seed.reset();

    auto upgraded = device();
    const auto legacy = command("Legacy", "l");
    upgraded->preferences.dataValues[CommandStore::kLegacyDefaultsKey] =
        Json::array({{{"id", legacy.id.string()},
                      {"name", legacy.name},
                      {"prompt", legacy.prompt},
                      {"letter", legacy.letter}}})
            .dump();
    // Has to be set before the sign-in, since the migration runs during it.
    upgraded->counting.failInserts = true;
    ScopedLogCapture logs;
    signIn(*upgraded, "ana@example.com", true);
    // After a failure both traces must be absent: the flag would prevent another try, and deleting
    // the list would lose the user's commands.
    EXPECT_FALSE(upgraded->preferences.boolean(CommandStore::kMigrationDoneKey));
    EXPECT_TRUE(upgraded->preferences.data(CommandStore::kLegacyDefaultsKey));
    EXPECT_TRUE(logs->contains("CommandStore", LogLevel::error,
                               "legacy migration failed: the service is unavailable"));

    // The next sign-in tries again, and this time the list reaches the account.
    const auto signOut = [&](Device& device) {
        // Signing out runs as a task, and the store drops its user on a later turn. Waiting for
        // that keeps the next sign-in from meeting a store that still holds the old user.
        spawn(queue, device.auth.signOut());
        ASSERT_TRUE(until([&] { return !device.store.currentUserId(); }));
    };
    signOut(*upgraded);
    upgraded->counting.failInserts = false;
    signIn(*upgraded, "ana@example.com");
    // Equality covers the id as well, so the migrated command is the same one and not a copy under
    // a new id.
    EXPECT_EQ(upgraded->store.commands()(), std::vector{legacy});
    EXPECT_TRUE(upgraded->preferences.boolean(CommandStore::kMigrationDoneKey));
    EXPECT_FALSE(upgraded->preferences.data(CommandStore::kLegacyDefaultsKey));

    // Another account on the same installation: the flag is the installation's, so nothing moves.
    signOut(*upgraded);
    // The successful migration removed the list, so one is put back by hand. With a readable list
    // present, only the flag can keep it from being uploaded.
    upgraded->preferences.dataValues[CommandStore::kLegacyDefaultsKey] =
        Json::array({{{"id", Uuid::random().string()},
                      {"name", "Stale"},
                      {"prompt", "p"},
                      {"letter", "s"}}})
            .dump();
    const int writes = upgraded->counting.writes;
    signIn(*upgraded, "ben@example.com");
    EXPECT_TRUE(upgraded->store.commands()().empty());
    EXPECT_EQ(upgraded->counting.writes, writes) << "nothing was uploaded to ben";
}

TEST_F(CommandSyncTest, ARefreshedTokenCostsNothingAndSignOutStopsFollowing) {
    local.settings.accessTokenLifetimeSeconds = 120;
    // Started again with the shorter lifetime before any device signs in, so that the first tokens
    // already have it.
    local.start();
    auto laptop = device();
    auto desktop = device();
    signIn(*laptop, "ana@example.com", true);
    signIn(*desktop, "ana@example.com");
    // Loads and token are copied here as the state to compare with after the refresh.
    const int loads = laptop->counting.selects;
    const std::string token = laptop->auth.session()()->accessToken;

    queue.advance(HostedServiceClient::kRefreshTickSeconds);
    ASSERT_TRUE(until([&] { return laptop->auth.session()()->accessToken != token; }));
    // Runs whatever the new token set off, so that a reload or a second subscription would be
    // counted before the checks.
    queue.runUntilIdle();
    EXPECT_EQ(laptop->auth.status()(), AuthStatus::signedIn());
    EXPECT_EQ(laptop->counting.selects, loads) << "no reload";
    EXPECT_EQ(laptop->counting.channels, 1) << "no new subscription";

    laptop->store.add(command("Mine", "m"));
    // Editing still works after the refresh: the write goes out from the laptop and the desktop's
    // feed delivers it.
    ASSERT_TRUE(until([&] { return desktop->store.commands()().size() == 1; }));
    const TaskHandle out = spawn(queue, laptop->auth.signOut());
    // Also waits for the connection to close, so no event already on its way can reach the laptop
    // after its loads are sampled.
    ASSERT_TRUE(until([&] { return out.isDone() && !laptop->client.realtime().connected(); }));
    EXPECT_TRUE(laptop->store.commands()().empty());
    const int loadsAfterSignOut = laptop->counting.selects;

    desktop->store.add(command("Later", "l"));
    // Two commands, "Mine" and "Later". The desktop having heard of the change shows that the
    // service sent it out, so the laptop's silence means something.
    ASSERT_TRUE(until([&] { return desktop->store.commands()().size() == 2; }));
    queue.runUntilIdle();
    EXPECT_EQ(laptop->counting.selects, loadsAfterSignOut) << "a signed-out store does not reload";
}

TEST_F(CommandSyncTest, AClockBehindTheServicesCostsARefreshNotTheSession) {
    auto [laptop, desktop] = anaOnTwoDevices();
    const std::string laptopToken = laptop->auth.session()()->accessToken;
    const std::string desktopToken = desktop->auth.session()()->accessToken;
    // Every token each device is handed from here on.
    std::map<Device*, std::set<std::string>> tokens;
    std::vector<Subscription> watching;
    for (Device* device : {laptop.get(), desktop.get()}) {
        watching.push_back(device->auth.session().observe([&tokens, device](const auto& session) {
            if (session) {
                tokens[device].insert(session->accessToken);
            }
        }));
    }
    // By the service's clock every token held has expired; by this machine's none has.
    serviceClock.ahead = 2 * static_cast<double>(local.settings.accessTokenLifetimeSeconds);

    // The data API refuses the laptop's edit as expired: one refresh and the edit goes out.
    const auto mail = command("Mail", "m");
    laptop->store.add(mail);
    // Both parts are needed: the edit is confirmed by the service, and no sync is left running
    // that could still change the token.
    ASSERT_TRUE(
        until([&] { return laptop->store.unconfirmedEdits() == 0 && !laptop->store.syncing(); }));
    EXPECT_NE(laptop->auth.session()()->accessToken, laptopToken);

    // The feed ends the desktop's channel as expired at its next heartbeat: a refresh, a rejoin,
    // and the edit it missed is loaded.
    const auto caughtUp = [&] {
        // The desktop makes no edit of its own, so a new token can come only from its feed being
        // refused. The list shows that it also caught up on what it missed.
        return desktop->auth.session()()->accessToken != desktopToken &&
               desktop->client.realtime().joinedChannels() == 1 &&
               desktop->store.commands()() == std::vector{mail};
    };
    // A second at a time: the service answers on real time, the feed's timers run on virtual.
    bool settled = false;
    // Covers at most two heartbeat periods of virtual time. Each virtual second gets up to 0.2
    // real seconds, so that answers arrive before the timers move on.
    for (double second = 0; second < 2 * RealtimeClient::kHeartbeatSeconds && !settled; ++second) {
        queue.advance(1);
        settled = queue.runUntil(caughtUp, 0.2);
    }
    ASSERT_TRUE(settled);
    // One more heartbeat, then half a real second with a condition that never holds. A device
    // caught in a loop of refreshes would fetch another token here.
    queue.advance(RealtimeClient::kHeartbeatSeconds);
    queue.runUntil([] { return false; }, 0.5);
    for (Device* device : {laptop.get(), desktop.get()}) {
        EXPECT_EQ(device->auth.status()(), AuthStatus::signedIn());
        // The observer is handed the current session when it subscribes, so the set holds the
        // token from sign-in and the one that replaced it. A third would mean a needless refresh.
        EXPECT_EQ(tokens[device].size(), 2U) << "one refresh each, the old token included";
    }
}

TEST_F(CommandSyncTest, TheTableTakesOnlyEditsOfTheRowAsTheyFoundItAndOrdersTiesById) {
    auto [laptop, desktop] = anaOnTwoDevices();
    const Uuid ana = *laptop->store.currentUserId();
    std::vector<CommandRow> rows;
    for (const char* name : {"First", "Second", "Third"}) {
        const auto c = command(name, "t");
        // All three share sort order 7, so only the tie-break can order them. The ids are random,
        // so names in order of creation match the order of ids only by chance, one time in six.
        rows.push_back({c.id, ana, c.name, c.prompt, c.letter, 7});
    }
    ASSERT_TRUE(*testing::await(queue, laptop->table.insert(rows)));
    auto loaded = *testing::await(queue, laptop->table.select(ana));
    ASSERT_TRUE(loaded);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(loaded->size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*loaded)[i].id, rows[i].id) << "equal sort orders are ordered by id";
        ASSERT_TRUE((*loaded)[i].updatedAt);
    }
    const CommandRow& row = (*loaded)[0];
    const auto update = [&](Device& device, const CommandRow& target, CommandChanges changes) {
        // Goes straight to the table, past the store and its retries. The update time passed along
        // is that of the row as the caller read it, which is what the service compares.
        Expected<UpdateResult> outcome = *testing::await(
            queue, device.table.update(target.id, std::move(changes), target.updatedAt));
        EXPECT_TRUE(outcome) << outcome.error().description;
        return outcome ? *outcome : UpdateResult{};
    };

    // Only the changed column is written, and only over the row as it was read.
    CommandChanges rename;
    rename.name = "Renamed";
    // The row has not changed since it was read, so the rename is accepted. That gives the row a
    // new update time, and the copy held in `row` is now out of date.
    const UpdateResult applied = update(*laptop, row, rename);
    EXPECT_EQ(applied.outcome, UpdateOutcome::applied);
    CommandChanges reprompt;
    reprompt.prompt = "Stale prompt";
    // Built on the same reading as the rename but sent after it, so its update time no longer
    // matches and the prompt is not written, even though the two edits touch different columns.
    EXPECT_EQ(update(*desktop, row, reprompt).outcome, UpdateOutcome::superseded);
    // After the sort, rows[1] and (*loaded)[1] are the same row, so the update below aims at the
    // one deleted here. Its outcome is distinct from that of a row somebody else changed.
    ASSERT_TRUE(*testing::await(queue, laptop->table.remove(rows[1].id)));
    EXPECT_EQ(update(*desktop, (*loaded)[1], rename).outcome, UpdateOutcome::gone);
    auto after = *testing::await(queue, desktop->table.select(ana));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 2U) << "a deleted row is not brought back";
    EXPECT_EQ((*after)[0].name, "Renamed");
    // The rename sent one column and the stale prompt was turned away, so the prompt is still the
    // one first inserted.
    EXPECT_EQ((*after)[0].prompt, row.prompt);
    EXPECT_NE((*after)[0].updatedAt, row.updatedAt);
    EXPECT_EQ((*after)[0].updatedAt, applied.updatedAt) << "what later edits build on";
}

TEST_F(CommandSyncTest, TheFeedSurvivesAServerRestart) {
    auto [laptop, desktop] = anaOnTwoDevices();

    local.stop();
    // The loss has to be noticed before the server returns, or the test could go on with the old
    // connection and never see a reconnect.
    ASSERT_TRUE(until([&] { return !laptop->client.realtime().connected(); }));
    local.start();  // same port, same data
    // The first reconnect waits on the virtual clock, so it does not happen until the time is
    // moved on.
    queue.advance(RealtimeClient::kBackoffSeconds[0]);
    ASSERT_TRUE(until([&] {
        return laptop->client.realtime().joinedChannels() == 1 &&
               desktop->client.realtime().joinedChannels() == 1;
    }));

    const auto late = command("After restart", "r");
    desktop->store.add(late);
    // The command travels from desktop to laptop, which needs the laptop's new channel to deliver,
    // not merely to be joined.
    ASSERT_TRUE(until([&] { return laptop->store.commands()() == std::vector{late}; }));
}

TEST_F(CommandSyncTest, AnEditMadeWhileTheServiceWasDownReachesTheOtherDeviceOnceItIsBack) {
    auto [laptop, desktop] = anaOnTwoDevices();

    local.stop();
    ASSERT_TRUE(until([&] { return !laptop->client.realtime().connected(); }));
    const auto offline = command("Written offline", "o");
    laptop->store.add(offline);
    // Syncing ends although the write failed. The edit is then still in the list and counted as
    // unconfirmed, which is what lets it be sent later.
    ASSERT_TRUE(until([&] { return !laptop->store.syncing(); }));
    EXPECT_EQ(laptop->store.unconfirmedEdits(), 1U);

    local.start();
    // The feed's reconnect backoff runs on the virtual clock; each step gives the real sockets
    // a moment. The other device can hear of the edit before the laptop hears its write was
    // confirmed: both are awaited.
    const auto settled = [&] {
        return !desktop->store.commands()().empty() && laptop->store.unconfirmedEdits() == 0;
    };
    // Up to 30 virtual seconds with at most half a real second each, so about 15 real seconds in
    // the worst case. If the limit is reached, the checks after the loop fail.
    for (int second = 0; second < 30 && !settled(); ++second) {
        queue.advance(1);
        queue.runUntil(settled, 0.5);
    }
    EXPECT_EQ(desktop->store.commands()(), std::vector{offline});
    EXPECT_EQ(laptop->store.commands()(), std::vector{offline});
    EXPECT_EQ(laptop->store.unconfirmedEdits(), 0U);
}

TEST_F(CommandSyncTest, ChangesMadeWhileTheFeedWasDownAreReloadedOnRejoin) {
    auto [laptop, desktop] = anaOnTwoDevices();

    httplib::Client hooks(local.configuration.hostedServiceURL);
    // The hook cuts the feed while the data API keeps answering, unlike stopping the server, which
    // takes both away.
    ASSERT_EQ(hooks.Post("/_test/realtime/drop")->status, 204);
    ASSERT_TRUE(until([&] { return !laptop->client.realtime().connected(); }));
    // Written through the data API while no channel is joined: no change event reaches anyone.
    const auto missed = command("Missed by the feed", "m");
    desktop->store.add(missed);
    // The write has to be finished before the feed is allowed back. Otherwise its event could
    // arrive through the new channel and the reload would not be tested.
    ASSERT_TRUE(until([&] { return !desktop->store.syncing(); }));

    queue.advance(RealtimeClient::kBackoffSeconds[0]);
    // No event for this command was delivered, so the laptop can know of it only by loading the
    // table again after rejoining.
    ASSERT_TRUE(until([&] { return laptop->store.commands()() == std::vector{missed}; }));
}

}  // namespace
}  // namespace talvo
