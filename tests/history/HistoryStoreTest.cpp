/*
 * Exercises the dictation history, a SQLite database with a folder of WAV files beside it, and the
 * JSON export of its entries. A recording is tied to its entry by the id in its file name, so the
 * tests look at the disk as well as at what the store answers. Creation times and the time of
 * expiry are passed in as seconds, which lets entries age without waiting. Opening is tested on a
 * damaged, a locked and a missing database, which must be replaced, left alone and not created in
 * turn. Each store test works in a temporary folder of its own.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "history/HistoryStore.h"
#include "runtime/Json.h"
#include "runtime/Log.h"
#include "support/TemporaryFolder.h"

namespace talvo::testing {
namespace {

namespace fs = std::filesystem;

// The fixed duration appears again in the JSON the export test expects, so the two must change
// together.
HistoryEntry dictation(double at, std::string transcript,
                       HistoryOutcome outcome = HistoryOutcome::pasted) {
    HistoryEntry entry;
    entry.createdAt = at;
    entry.transcript = std::move(transcript);
    entry.outcome = outcome;
    entry.durationMs = 1200;
    return entry;
}

// Set-id and sticky bits are kept along with the access bits, so comparing for equality fails on
// any access beyond the expected.
fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(HistoryStoreTest, EntriesComeBackNewestFirstAndARecordingLivesAndGoesWithItsEntry) {
    TemporaryFolder folder;
    const fs::path home = folder.path() / "history";
    HistoryStore store(home);
    ASSERT_TRUE(store.isOpen());
    // The command fields are filled in so that the comparison of whole entries below covers them
    // too.
    HistoryEntry command = dictation(100, "marry him");
    command.route = HistoryRoute::command;
    command.commandLetter = "e";
    command.commandName = "Polite email";
    command.commandPrompt = "Rewrite as a polite email";
    command.finalText = "Dear Maria,";
    const std::optional<HistoryEntry> first = store.add(command);
    const std::vector<std::uint8_t> wav(400, 7);
    // The recording is optional and passed by pointer; the entry that comes back carries its size
    // in bytes.
    const std::optional<HistoryEntry> failed =
        store.add(dictation(200, "", HistoryOutcome::failed), &wav);
    ASSERT_TRUE(first && failed);
    EXPECT_FALSE(first->audioKept());
    EXPECT_EQ(failed->audioBytes, 400);

    const std::vector<HistoryEntry> newest = store.newest();
    ASSERT_EQ(newest.size(), 2U);
    EXPECT_EQ(newest[0].id, failed->id);
    // The id is given by the store, so it is copied in before the entries are compared as a whole.
    command.id = first->id;
    EXPECT_EQ(newest[1], command) << "every field survives the round trip";
    EXPECT_EQ(store.recording(failed->id), wav);
    // Only the user reads the history.
    EXPECT_EQ(permissionsOf(home), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(home / HistoryStore::kDatabaseName),
              fs::perms::owner_read | fs::perms::owner_write);
    const fs::path recording =
        home / HistoryStore::kRecordingsName / (std::to_string(failed->id) + ".wav");
    EXPECT_EQ(permissionsOf(recording), fs::perms::owner_read | fs::perms::owner_write);

    // A retry's text replaces the failure, and the recording is gone from the disk.
    ASSERT_TRUE(store.completeRetry(failed->id, "hello there", std::nullopt));
    // The entry keeps its id and its place in the history; only its outcome and text change. No
    // other entry has a recording, so the total of audio bytes must fall to 0.
    EXPECT_EQ(store.find(failed->id)->outcome, HistoryOutcome::retried);
    EXPECT_EQ(store.find(failed->id)->text(), "hello there");
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_EQ(store.audioBytes(), 0);

    const std::optional<HistoryEntry> another =
        store.add(dictation(300, "", HistoryOutcome::failed), &wav);
    const fs::path anotherRecording =
        home / HistoryStore::kRecordingsName / (std::to_string(another->id) + ".wav");
    ASSERT_TRUE(fs::exists(anotherRecording));
    ASSERT_TRUE(store.remove(another->id));
    EXPECT_FALSE(fs::exists(anotherRecording)) << "deleted with its entry";
    EXPECT_FALSE(store.remove(another->id)) << "nothing was there to delete";
    // A retry may finish after the user has deleted its entry. It must then report failure and not
    // bring the entry back.
    EXPECT_FALSE(store.completeRetry(another->id, "too late", std::nullopt));

    ASSERT_TRUE(store.add(dictation(400, "", HistoryOutcome::failed), &wav));
    store.clear();
    EXPECT_EQ(store.count(), 0U);
    // fs::is_empty throws on a missing path, so this also requires that clear leaves the folder
    // itself in place.
    EXPECT_TRUE(fs::is_empty(home / HistoryStore::kRecordingsName)) << "no recording outlives it";
}

TEST(HistoryStoreTest, ExpiryTakesTheOldBeyondTheAgeThenTheOldestBeyondTheLimits) {
    TemporaryFolder folder;
    // Small limits make both rules bite: six entries of 100 bytes each are added against room for
    // three entries and 250 bytes.
    HistoryStore store(folder.path(), HistoryStore::Access::readWrite,
                       HistoryLimits{.entries = 3, .audioBytes = 250});
    const std::vector<std::uint8_t> wav(100, 1);
    std::vector<std::int64_t> ids;
    // Adding does not enforce the limits: all six entries are still there for expire to count,
    // three of which it takes.
    for (int day = 0; day < 6; ++day) {
        ids.push_back(
            store
                .add(dictation(day * 86400.0, "day " + std::to_string(day), HistoryOutcome::failed),
                     &wav)
                ->id);
    }
    // A recording no entry names: a write that was cut off.
    std::ofstream(folder.path() / HistoryStore::kRecordingsName / "999.wav") << "orphan";

    // Seven days at day 8: days 0 and 1 are too old; of the rest the three newest stay, and of
    // their recordings the two newest fit the 250 bytes.
    EXPECT_EQ(store.expire(8 * 86400.0, 7 * 86400.0), 3U);
    // Days 5, 4 and 3 stay. Their recordings come to 300 bytes, over the 250 allowed, so day 3
    // loses its recording but keeps its entry, which leaves 200.
    const std::vector<HistoryEntry> kept = store.newest();
    ASSERT_EQ(kept.size(), 3U);
    EXPECT_EQ(kept[0].transcript, "day 5");
    EXPECT_EQ(kept[2].transcript, "day 3");
    EXPECT_TRUE(kept[0].audioKept() && kept[1].audioKept());
    EXPECT_FALSE(kept[2].audioKept());
    EXPECT_EQ(store.audioBytes(), 200);
    std::size_t files = 0;
    // Counted on the disk itself, since a file that no entry names would not show up in the
    // entries.
    for ([[maybe_unused]] const auto& file :
         fs::directory_iterator(folder.path() / HistoryStore::kRecordingsName)) {
        ++files;
    }
    EXPECT_EQ(files, 2U) << "the orphan and the dropped recordings are gone from the disk";

    // Forever keeps every age; zero (off) keeps none.
    EXPECT_EQ(store.expire(1e12, std::nullopt), 0U);
    // That three are taken here also confirms that the call before left them all in place.
    EXPECT_EQ(store.expire(8 * 86400.0, 0.0), 3U);
}

// Looks at the top level only, so a recordings folder that was set aside counts as one, whatever
// it holds. Each comparison adds 0 or 1.
std::size_t setAsideIn(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& file : fs::directory_iterator(folder)) {
        count += file.path().filename().string().find(".damaged-") != std::string::npos;
    }
    return count;
}

TEST(HistoryStoreTest, ADamagedDatabaseIsSetAsideAndAFreshOneStarted) {
    TemporaryFolder folder;
    // SQLite reads a file only when it is first used, so text like this may pass the open call and
    // be refused at the first statement.
    std::ofstream(folder.path() / HistoryStore::kDatabaseName) << "not a database at all";
    fs::create_directories(folder.path() / HistoryStore::kRecordingsName);
    std::ofstream(folder.path() / HistoryStore::kRecordingsName / "1.wav") << "old";
    // Has to exist before the store, which writes the message while it is being constructed.
    ScopedLogCapture logs;
    HistoryStore store(folder.path());
    ASSERT_TRUE(store.isOpen());
    const std::vector<std::string> lines = logs->messages("History");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                // Only the start of the line is compared, because the ending of
                                // the new name is not known to the test. Counting the matches also
                                // catches a message logged twice.
                                return line.find(
                                           "the history database was set aside as "
                                           "history.sqlite3.damaged-") == 0;
                            }),
              1)
        << "the log says so";
    EXPECT_TRUE(store.add(dictation(1, "fresh")));
    EXPECT_EQ(store.count(), 1U);
    EXPECT_EQ(setAsideIn(folder.path()), 2U)
        << "the database and its recordings, kept for the user as they were";
    // A fresh database can hand out id 1 again. Had the old folder stayed in place, its 1.wav
    // would pass for the new entry's recording.
    EXPECT_FALSE(store.recording(1)) << "the old recordings name no new entry";

    // What was set aside goes as its entries would have: by age, or with a clear.
    const double now = static_cast<double>(std::time(nullptr));
    store.expire(now + 6 * 86400.0, 7 * 86400.0);
    EXPECT_EQ(setAsideIn(folder.path()), 2U);
    store.expire(now + 8 * 86400.0, 7 * 86400.0);
    EXPECT_EQ(setAsideIn(folder.path()), 0U);
}

TEST(HistoryStoreTest, ADatabaseInUseIsLeftAsItIsAndNothingIsKeptMeanwhile) {
    TemporaryFolder folder;
    {
        // The scope closes this store, so that it holds nothing open when the other connection
        // asks for its lock.
        HistoryStore first(folder.path());
        ASSERT_TRUE(first.add(dictation(1, "mine")));
    }
    // Another program holds the database locked beyond the wait.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder.path() / HistoryStore::kDatabaseName).c_str(), &other),
              SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once instead of at the first write. In SQLite's WAL mode
    // that alone would still let others read, which the exclusive locking mode prevents as well.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    {
        HistoryStore locked(folder.path());
        EXPECT_FALSE(locked.isOpen());
        // The entry is refused, not queued: the count of 1 at the end shows that it did not turn
        // up later.
        EXPECT_FALSE(locked.add(dictation(2, "lost")));
    }
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    // In exclusive locking mode the lock outlives the COMMIT, so only closing the connection frees
    // the database for the next store.
    sqlite3_close(other);
    EXPECT_EQ(setAsideIn(folder.path()), 0U) << "a busy database is not damaged";
    HistoryStore later(folder.path());
    ASSERT_EQ(later.count(), 1U);
    EXPECT_EQ(later.newest()[0].transcript, "mine");
}

TEST(HistoryEntryJsonTest, TheExportSaysEachEntryAsScriptsReadItAndSurvivesBrokenText) {
    HistoryEntry shortcut = dictation(1'800'000'000, "marry him");
    shortcut.id = 7;
    shortcut.route = HistoryRoute::command;
    shortcut.commandLetter = "e";
    shortcut.commandName = "Polite email";
    shortcut.commandPrompt = "Rewrite as a polite email";
    shortcut.finalText = "Dear Maria,";
    HistoryEntry failed = dictation(1'800'000'060, "", HistoryOutcome::failed);
    failed.id = 8;
    failed.failure = "Could not connect to the server.";
    failed.audioBytes = 32044;
    // The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent, so the text is not
    // valid UTF-8. The export must put U+FFFD in its place and still write the other entries.
    HistoryEntry broken = dictation(1'800'000'120, "caf\xC3");
    broken.id = 9;

    // The export keeps the order it is given, here newest first, and the indexes below rely on
    // that.
    const Json exported = Json::parse(historyExportJson({broken, failed, shortcut}, 1'800'000'180));
    EXPECT_EQ(exported["exported_at"], "2027-01-15T08:03:00Z");
    ASSERT_EQ(exported["entries"].size(), 3U);
    EXPECT_EQ(exported["entries"][0]["transcript"], "caf\uFFFD") << "replaced, not refused";
    // The whole object is compared, so an extra key would fail too. An absent final text is
    // written as null, and of the 32044 bytes of audio the export says only that a recording is
    // kept.
    EXPECT_EQ(exported["entries"][1],
              Json::parse(R"({"id": 8, "created_at": "2027-01-15T08:01:00Z", "route": "dictation",
                              "transcript": "", "final_text": null, "outcome": "failed",
                              "failure": "Could not connect to the server.",
                              "duration_ms": 1200, "audio_kept": true})"));
    EXPECT_EQ(exported["entries"][2]["command"],
              Json::parse(R"({"letter": "e", "name": "Polite email",
                              "prompt": "Rewrite as a polite email"})"));
    EXPECT_EQ(exported["entries"][2]["final_text"], "Dear Maria,");
    EXPECT_FALSE(exported["entries"][1].contains("command")) << "only a shortcut names one";
}

TEST(HistoryStoreTest, ReadOnlyAMissingHistoryIsEmptyAndNothingIsMade) {
    TemporaryFolder folder;
    // Reading may come before anything was ever recorded. A store that did not open then answers
    // newest() with an empty list, and opening it to read must not create the folder.
    HistoryStore reader(folder.path() / "nowhere", HistoryStore::Access::readOnly);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(reader.newest().empty());
    EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
}

}  // namespace
}  // namespace talvo::testing
