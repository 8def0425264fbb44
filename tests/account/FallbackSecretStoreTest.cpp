/*
 * Exercises a FallbackSecretStore over two in-memory stores, one standing for the keyring and one
 * for the file, and checks which of them holds a secret as the keyring goes away and comes back.
 * Each fake keeps its contents and switches in a Shared block that the test also holds, so a test
 * can look inside or change a store that FallbackSecretStore owns. Calls are awaited by pumping a
 * manual main queue, and the block's mutex guards what the test and the store calls both touch.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/FallbackSecretStore.h"
#include "runtime/ManualMainQueue.h"
#include "support/Await.h"

namespace talvo::testing {
namespace {

// A blocking store that can be taken away, or made to hang until released, from the test.
class FakeBlockingStore final : public BlockingSecretStore {
  public:
    // Kept apart from the fake itself, so that the contents outlive it: a second fake built on the
    // same block finds the first one's values, which is how a restart is played.
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        std::map<std::string, std::string> values;
        // A store that is not answering fails at once, and a hanging one blocks. Hanging is looked
        // at first, so with both set a call waits for the release and then fails.
        bool answering = true;
        bool hanging = false;
    };
    explicit FakeBlockingStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Expected<std::optional<std::string>> read(const std::string& key) override {
        std::unique_lock lock = wait();
        if (!shared_->answering) {
            return fail("Fake", 1, "not answering");
        }
        // A missing key is a success with an empty optional, so the caller can tell a store
        // without the secret from one that does not answer.
        const auto found = shared_->values.find(key);
        return found == shared_->values.end() ? std::optional<std::string>()
                                              : std::optional(found->second);
    }
    Expected<Done> write(const std::string& key, const std::string& value) override {
        std::unique_lock lock = wait();
        if (!shared_->answering) {
            return fail("Fake", 1, "not answering");
        }
        shared_->values[key] = value;
        return Done{};
    }
    Expected<Done> erase(const std::string& key) override {
        std::unique_lock lock = wait();
        if (!shared_->answering) {
            return fail("Fake", 1, "not answering");
        }
        shared_->values.erase(key);
        return Done{};
    }

  private:
    // Hands the lock back still held, so the caller checks answering and touches values with no
    // gap after hanging was seen to be false. While blocked, the condition variable gives the
    // mutex up, which lets the test take it to end the hang.
    std::unique_lock<std::mutex> wait() {
        std::unique_lock lock(shared_->mutex);
        shared_->released.wait(lock, [&] { return !shared_->hanging; });
        return lock;
    }
    std::shared_ptr<Shared> shared_;
};

class FallbackSecretStoreTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> values(FakeBlockingStore::Shared& store) {
        std::lock_guard lock(store.mutex);
        return store.values;
    }
    void setAnswering(bool answering) {
        std::lock_guard lock(keyring->mutex);
        keyring->answering = answering;
    }

    ManualMainQueue queue;
    // Declared before the store, whose initializer copies both pointers: keyring first, file
    // second.
    std::shared_ptr<FakeBlockingStore::Shared> keyring =
        std::make_shared<FakeBlockingStore::Shared>();
    std::shared_ptr<FakeBlockingStore::Shared> file = std::make_shared<FakeBlockingStore::Shared>();
    FallbackSecretStore store{std::make_unique<FakeBlockingStore>(keyring),
                              std::make_unique<FakeBlockingStore>(file)};
    using Values = std::map<std::string, std::string>;
};

TEST_F(FallbackSecretStoreTest, TheSecretIsInOneStoreAtATime) {
    // The keyring is away at start: the session goes to the file.
    setAnswering(false);
    ASSERT_TRUE(*await(queue, store.write("session", "r1")));
    // Beside the secret the file gets a marker entry under the key with #current added. The
    // empty-file checks below therefore cover the marker too.
    EXPECT_EQ(values(*file), (Values{{"session", "r1"}, {"session#current", "file"}}));

    // Back again: the next read moves it into the keyring and empties the file.
    setAnswering(true);
    EXPECT_EQ(**await(queue, store.read("session")), "r1");
    EXPECT_EQ(values(*keyring), (Values{{"session", "r1"}}));
    EXPECT_TRUE(values(*file).empty());

    // A write that reaches the keyring removes an older copy left in the file.
    {
        std::lock_guard lock(file->mutex);
        file->values["session"] = "r0";
    }
    ASSERT_TRUE(*await(queue, store.write("session", "r2")));
    EXPECT_TRUE(values(*file).empty());

    // Signed out while the keyring is away: the keyring's copy goes once it answers again.
    setAnswering(false);
    ASSERT_TRUE(*await(queue, store.erase("session")));
    setAnswering(true);
    // Reading an unrelated key is enough to carry the pending erase to the keyring, so the checks
    // before the next read of session already find both stores empty.
    EXPECT_EQ(**await(queue, store.read("other")), std::nullopt);
    EXPECT_TRUE(values(*keyring).empty());
    EXPECT_TRUE(values(*file).empty()) << "nothing left to carry to the keyring";
    EXPECT_EQ(**await(queue, store.read("session")), std::nullopt);
}

// The keyring away or back at each write and erase, with or without a restart in between: what
// is read once it answers, and what each store holds then.
TEST_F(FallbackSecretStoreTest, TheLastWriteOrEraseWinsAcrossKeyringOutagesAndRestarts) {
    struct Step {
        enum Kind { write, erase, keyringAway, keyringBack, restart } kind;
        std::string value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::string> read;
        Values keyringAfter;
    };
    using S = Step;
    // In the fourth case the keyring holds a, the file takes b during the outage, and the restart
    // drops whatever the running store remembered. The read must still give b, so which write came
    // last has to be told from the stored entries alone.
    const Case cases[] = {
        {"a sign-in after a sign-out made while the keyring was away",
         {{S::write, "a"}, {S::keyringAway}, {S::erase}, {S::keyringBack}, {S::write, "b"}},
         "b",
         {{"session", "b"}}},
        {"the same, read after a restart",
         {{S::write, "a"},
          {S::keyringAway},
          {S::erase},
          {S::keyringBack},
          {S::write, "b"},
          {S::restart}},
         "b",
         {{"session", "b"}}},
        {"a refresh kept in the file while the keyring was away",
         {{S::write, "a"}, {S::keyringAway}, {S::write, "b"}, {S::keyringBack}},
         "b",
         {{"session", "b"}}},
        {"the same after a restart",
         {{S::write, "a"}, {S::keyringAway}, {S::write, "b"}, {S::restart}, {S::keyringBack}},
         "b",
         {{"session", "b"}}},
        {"a sign-out while the keyring was away, then a restart",
         {{S::write, "a"}, {S::keyringAway}, {S::erase}, {S::restart}, {S::keyringBack}},
         std::nullopt,
         {}},
        {"a sign-out and a sign-in while the keyring was away",
         {{S::write, "a"},
          {S::keyringAway},
          {S::erase},
          {S::write, "b"},
          {S::restart},
          {S::keyringBack}},
         "b",
         {{"session", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto keyringHere = std::make_shared<FakeBlockingStore::Shared>();
        const auto fileHere = std::make_shared<FakeBlockingStore::Shared>();
        const auto open = [&] {
            return std::make_unique<FallbackSecretStore>(
                std::make_unique<FakeBlockingStore>(keyringHere),
                std::make_unique<FakeBlockingStore>(fileHere));
        };
        std::unique_ptr<FallbackSecretStore> running = open();
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case S::write:
                    ASSERT_TRUE(*await(queue, running->write("session", step.value)));
                    break;
                case S::erase:
                    ASSERT_TRUE(*await(queue, running->erase("session")));
                    break;
                case S::keyringAway:
                case S::keyringBack: {
                    std::lock_guard lock(keyringHere->mutex);
                    keyringHere->answering = step.kind == S::keyringBack;
                    break;
                }
                case S::restart:
                    running = open();
                    break;
            }
        }
        // The read comes before the checks on the stores, because it may be what moves a waiting
        // change to the keyring.
        EXPECT_EQ(**await(queue, running->read("session")), c.read);
        EXPECT_EQ(values(*keyringHere), c.keyringAfter);
        EXPECT_TRUE(values(*fileHere).empty()) << "the file holds nothing once the keyring has it";
    }
}

TEST_F(FallbackSecretStoreTest, AKeyringThatHangsDoesNotHoldUpTheMainThread) {
    {
        std::lock_guard lock(keyring->mutex);
        keyring->hanging = true;  // an unlock prompt nobody has answered yet
    }
    std::optional<Expected<std::optional<std::string>>> read;
    // The lambda captures nothing and takes references as parameters: the closure is gone after
    // this statement, while the coroutine runs on with its parameters in its own frame.
    spawn(queue, [](FallbackSecretStore& s, auto& out) -> Task<> {
        out.emplace(co_await s.read("session"));
    }(store, read));
    bool otherWorkRan = false;
    queue.post([&] { otherWorkRan = true; });
    ASSERT_TRUE(queue.runUntil([&] { return otherWorkRan; }, 2));
    // Still empty, so the posted work overtook the read and did not merely follow it.
    EXPECT_FALSE(read.has_value());
    {
        std::lock_guard lock(keyring->mutex);
        // Cleared under the mutex and then notified; without the lock, a waiter between its check
        // and its sleep could miss the wake-up.
        keyring->hanging = false;
    }
    keyring->released.notify_all();
    ASSERT_TRUE(queue.runUntil([&] { return read.has_value(); }));
    EXPECT_TRUE(*read);
}

}  // namespace
}  // namespace talvo::testing
