/*
 * Runs whole devices against a local server to see that vocabulary travels between them. A save
 * goes from a device's store through the counting table and the hosted table to the server, and
 * other devices on the same account learn of it over a realtime channel and reload. Each store's
 * entries feed the text that finishes dictations, so most checks look at finished text. Devices,
 * server and clock share one queue that moves only while a test drives it.
 */
#include <gtest/gtest.h>

#include "account/AuthManager.h"
#include "account/HostedServiceClient.h"
#include "runtime/ManualMainQueue.h"
#include "support/LocalServer.h"
#include "vocabulary/DictationText.h"
#include "vocabulary/HostedVocabularyTable.h"
#include "vocabulary/VocabularyStore.h"

namespace talvo {
namespace {

// The hosted table, counting the writes that reach it.
class CountingTable final : public VocabularyTable {
  public:
    explicit CountingTable(VocabularyTable& inner) : inner_(inner) {}
    Task<Expected<std::vector<VocabularyEntry>>> select(Uuid userId) override {
        // Counted before the call is passed on, so a request that fails counts as well.
        ++selects;
        return inner_.select(userId);
    }
    Task<Expected<Done>> upsert(Uuid userId, std::vector<VocabularyEntry> rows) override {
        ++upserts;
        return inner_.upsert(userId, std::move(rows));
    }
    Task<Expected<Done>> remove(Uuid id) override { return inner_.remove(id); }
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string filter) override {
        return inner_.channel(std::move(name), std::move(filter));
    }
    int upserts = 0;
    int selects = 0;

  private:
    // Not owned: the inner table has to outlive this one, which Device ensures by declaring it
    // first.
    VocabularyTable& inner_;
};

// One installation: its account client, auth manager and vocabulary, and the text its
// dictations get, as the application builds it from the vocabulary.
struct Device {
    // Members are built in the order they are declared, not as listed here, so secrets and browser
    // exist before the client that uses them, and each later member can refer to the earlier ones.
    Device(ManualMainQueue& queue, const Clock& clock, const ServiceConfiguration& configuration)
        : client(queue, clock, secrets, browser, configuration),
          auth(client),
          table(client),
          counting(table),
          store(queue, auth, counting, preferences) {
        // The callback holds this, so a Device must stay where it was built; the fixture hands it
        // out by pointer. It is set up before the client starts, so the text follows the store
        // from the beginning.
        shown = store.entries().observe(
            [this](const std::vector<VocabularyEntry>& entries) { text.setVocabulary(entries); });
        client.start();
    }
    testing::MemorySecretStore secrets;
    testing::NoBrowser browser;
    HostedServiceClient client;
    AuthManager auth;
    HostedVocabularyTable table;
    CountingTable counting;
    testing::MemoryPreferences preferences;
    VocabularyStore store;
    DictationText text;
    // Declared last and so destroyed first, before the store it observes and the text it updates.
    Subscription shown;
};

VocabularyEntry replacement(std::string from, std::string to) {
    return {Uuid::random(), VocabularyEntry::Kind::replacement, std::move(from), std::move(to)};
}
VocabularyEntry word(std::string phrase) {
    return {Uuid::random(), VocabularyEntry::Kind::word, std::move(phrase), ""};
}

class VocabularySyncTest : public ::testing::Test {
  protected:
    VocabularySyncTest() { local.start(); }

    std::unique_ptr<Device> device() {
        return std::make_unique<Device>(queue, wallClock, local.configuration);
    }
    // Returns only when the sign-in is done and one realtime channel is flowing. Without the
    // second condition a test could save on one device before the other was listening. The
    // assertion leaves only this helper when it fails, not the test that called it.
    void signIn(Device& device, const std::string& email, bool create = false) {
        const TaskHandle done =
            spawn(queue, create ? device.auth.signUp(email, "correct horse 42")
                                : device.auth.signIn(email, "correct horse 42"));
        ASSERT_TRUE(queue.runUntil([&] {
            return done.isDone() && device.client.realtime().flowingChannels() == 1;
        })) << device.auth.lastError()().value_or("");
    }
    bool until(const std::function<bool()>& condition) { return queue.runUntil(condition); }

    // The clock is built on the queue and the server on the clock, so this order has to stay.
    // Devices are locals of the tests and are gone before any of these.
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1'800'000'000};
    testing::LocalServer local{wallClock};
};

TEST_F(VocabularySyncTest, AnEntryMadeOnOneDeviceIsAppliedOnTheOthersNextDictation) {
    auto laptop = device();
    auto desktop = device();
    auto stranger = device();
    signIn(*laptop, "ana@example.com", true);
    signIn(*desktop, "ana@example.com");
    signIn(*stranger, "ben@example.com", true);

    const VocabularyEntry maria = replacement("marry him", "Maria");
    laptop->store.save({maria, word("Kubernetes")});
    ASSERT_TRUE(until([&] { return desktop->store.entries()().size() == 2; }));
    EXPECT_EQ(desktop->text.finish("I asked marry him about it"), "I asked Maria about it");
    // Only words go into the hint; the replacement does not appear in it.
    EXPECT_EQ(desktop->text.hint(), "Kubernetes");

    // An edit and a removal travel the same way; the newest edit wins.
    VocabularyEntry edited = maria;
    // The copy keeps maria's id, so saving it changes the entry instead of adding a second one for
    // the same phrase.
    edited.replacement = "María";
    laptop->store.save({edited});
    ASSERT_TRUE(until([&] { return desktop->text.finish("marry him") == "María"; }));
    // Removed on the desktop and awaited on the laptop, so changes are shown to travel in both
    // directions.
    desktop->store.remove(maria.id);
    ASSERT_TRUE(until([&] { return laptop->text.finish("marry him") == "marry him"; }));
    EXPECT_TRUE(stranger->store.entries()().empty());
    EXPECT_EQ(stranger->text.finish("marry him"), "marry him") << "nothing of ana's reached ben";
}

TEST_F(VocabularySyncTest, AnEntryMadeOfflineIsKeptAndReachesTheOtherDeviceOnceBack) {
    auto laptop = device();
    auto desktop = device();
    signIn(*laptop, "ana@example.com", true);
    signIn(*desktop, "ana@example.com");

    // Stopped before the save, so the entry cannot reach the service and has to wait on the
    // laptop.
    local.stop();
    laptop->store.save({replacement("talvo", "Talvo")});
    ASSERT_TRUE(until([&] { return !laptop->preferences.dataValues.empty(); }));
    // The condition is never true: this just lets the queue run for a moment, so that a failed
    // attempt has the chance to lose the entry.
    queue.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(laptop->store.unconfirmed()(), 1U) << "kept until the service has it";
    EXPECT_EQ(laptop->text.finish("talvo works"), "Talvo works") << "and used meanwhile";
    EXPECT_TRUE(laptop->preferences.dataValues.count(VocabularyStore::kPendingKey));

    local.start();
    // Moves the queue's time past the first retry delay instead of waiting it out.
    queue.advance(VocabularyStore::kRetrySeconds[0]);
    ASSERT_TRUE(until([&] { return desktop->text.finish("talvo works") == "Talvo works"; }));
    EXPECT_EQ(laptop->store.unconfirmed()(), 0U);
    // The key itself goes once the service has the entry, not just its content.
    EXPECT_FALSE(laptop->preferences.dataValues.count(VocabularyStore::kPendingKey));
}

TEST_F(VocabularySyncTest, AThousandEntriesGoOutFiveHundredARequest) {
    auto laptop = device();
    auto desktop = device();
    signIn(*laptop, "ana@example.com", true);
    signIn(*desktop, "ana@example.com");
    std::vector<VocabularyEntry> imported;
    for (int i = 0; i < 1200; ++i) {
        imported.push_back(replacement("term" + std::to_string(i), "Term " + std::to_string(i)));
    }
    // Signing in has already loaded the table, so only the loads after this point are counted.
    const int loadsBefore = desktop->counting.selects;
    laptop->store.save(imported);
    ASSERT_TRUE(until([&] { return laptop->store.unconfirmed()() == 0; }));
    // 1200 entries at 500 a request are 500, 500 and 200.
    EXPECT_EQ(laptop->counting.upserts, 3);
    // The first and the last entry imported, so both ends of the list must have arrived.
    ASSERT_TRUE(until(
        [&] { return desktop->text.finish("term0 and term1199") == "Term 0 and Term 1199"; }));
    // Runs on a little longer so that reloads still on their way are counted too. One reload for
    // each changed row would come to 1200, far above the limit of 20.
    queue.runUntil([] { return false; }, 0.3);
    EXPECT_EQ(desktop->store.entries()().size(), 1200U) << "each once, over two pages";
    EXPECT_LT(desktop->counting.selects - loadsBefore, 20)
        << "a burst of changes is a few reloads, not one a row";
}

}  // namespace
}  // namespace talvo
