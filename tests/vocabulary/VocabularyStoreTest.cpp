/*
 * Saves a batch of words in which the table refuses one, and follows the rows, the pending count,
 * the notices and the list the store shows. The queue runs only when the test runs it, so each
 * check sees a settled state.
 */
#include <gtest/gtest.h>

#include "runtime/ManualMainQueue.h"
#include "support/Fakes.h"
#include "support/MemoryPreferences.h"
#include "support/ServiceFakes.h"
#include "vocabulary/VocabularyStore.h"

namespace talvo::testing {
namespace {

TEST(VocabularyStoreTest, OneRefusedEntryCostsOnlyItselfNotTheRestOfItsBatch) {
    ManualMainQueue queue;
    FakeAccount account;
    MemoryVocabularyTable table;
    MemoryPreferences preferences;
    VocabularyStore store(queue, account, table, preferences);
    std::vector<std::string> notices;
    store.setNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    account.signIn(Uuid::random());
    queue.runUntilIdle();

    std::vector<VocabularyEntry> imported;
    for (const char* phrase : {"one", "two", "three"}) {
        imported.push_back({Uuid::random(), VocabularyEntry::Kind::word, phrase, ""});
    }
    table.refused = {imported[1].id};
    store.save(imported);
    queue.runUntilIdle();
    EXPECT_EQ(table.rows.size(), 2U) << "the good ones are kept";
    // The refused entry must leave the pending count too, or the store would go on counting a
    // write it has given up.
    EXPECT_EQ(store.unconfirmed()(), 0U);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].rfind("A vocabulary entry could not be saved", 0), 0U);
    EXPECT_EQ(store.entries()().size(), 2U) << "what was given up leaves the list";

    // Later edits go together again.
    const int before = table.upserts;
    // Only the difference is checked, since the refused batch may have taken several upserts. Two
    // entries in one upsert show that saving one by one did not outlast the refusal.
    store.save({{Uuid::random(), VocabularyEntry::Kind::word, "four", ""},
                {Uuid::random(), VocabularyEntry::Kind::word, "five", ""}});
    queue.runUntilIdle();
    EXPECT_EQ(table.upserts - before, 1);
}

}  // namespace
}  // namespace talvo::testing
