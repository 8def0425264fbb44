/*
 * Checks how saved dictations become what the history window shows: the time of an entry, the rows
 * with their status and retry, the search, the titles of an empty list and the question asked
 * before a shorter retention deletes. Tests build entries with the entry helper, fill in further
 * fields, and pass them with a fixed now and a UTC offset to free functions that return plain
 * values. Nothing here reads the clock, so the expected times stay the same from run to run.
 */
#include <gtest/gtest.h>

#include "ui/HistoryModel.h"

namespace talvo {
namespace {

// 2027-01-15 08:00:00 UTC, a Friday.
constexpr double kNow = 1.8e9;
constexpr double kHour = 3600;

// The age counts back from kNow in seconds, so an age of 60 is created at 07:59. Fields not set
// here, such as route, finalText and audioBytes, keep their defaults until a test fills them in.
HistoryEntry entry(std::int64_t id, double ago, std::string transcript,
                   HistoryOutcome outcome = HistoryOutcome::pasted) {
    HistoryEntry made;
    made.id = id;
    made.createdAt = kNow - ago;
    made.transcript = std::move(transcript);
    made.outcome = outcome;
    return made;
}

TEST(HistoryModelTest, WhenIsTheTimeTodayThenYesterdayTheWeekdayThenTheDate) {
    struct Case {
        double ago;
        long offset;
        const char* when;
    };
    // Midnight, not 24 hours, splits today from yesterday: at 08:00, eight hours ago is still
    // 00:00 today and one second more is yesterday. The weekday is used up to six days back; at
    // seven it would be Friday again, the same as today, so the date takes over.
    const Case cases[] = {
        {0, 0, "08:00"},
        {8 * kHour, 0, "00:00"},
        {8 * kHour + 1, 0, "Yesterday 23:59"},
        // Two hours east, the same moment is later in the day, and midnight elsewhere.
        {9 * kHour, 2 * 3600, "01:00"},
        {2 * 24 * kHour, 0, "Wed 08:00"},
        {6 * 24 * kHour, 0, "Sat 08:00"},
        {7 * 24 * kHour, 0, "8 Jan 2027 08:00"},
        {400 * 24 * kHour, 0, "11 Dec 2025 08:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(historyWhen(kNow - c.ago, kNow, c.offset), c.when) << c.ago;
    }
}

TEST(HistoryModelTest, RowsSayHowEachEndedAndOfferARetryOnlyWhereOneCanGetTheText) {
    HistoryEntry shortcut = entry(5, 60, "marry him");
    shortcut.route = HistoryRoute::command;
    shortcut.commandLetter = "e";
    shortcut.commandName = "Polite email";
    shortcut.finalText = "Dear Maria,";
    HistoryEntry failed = entry(4, 120, "", HistoryOutcome::failed);
    failed.failure = "Could not connect to the server.";
    // Audio without a transcript is enough for a retry and adds "recording kept" to the status.
    // The next entry has neither, so it gets no retry.
    failed.audioBytes = 3200;
    HistoryEntry lost = entry(3, 180, "", HistoryOutcome::failed);
    lost.failure = "The request timed out.";
    HistoryEntry assisted = entry(2, 240, "make it formal", HistoryOutcome::failed);
    assisted.route = HistoryRoute::assistant;
    HistoryRowStates states;
    // Retry states are keyed by entry id, not by row position: 4 is the second row and 2 the
    // fourth.
    states.retrying[4] = true;
    states.retryErrors[2] = "Service Unavailable";
    const HistoryContent content = historyContent(
        {shortcut, failed, lost, assisted, entry(1, 300, "by hand", HistoryOutcome::copied)}, "",
        true, states, kNow, 0);
    ASSERT_EQ(content.rows.size(), 5U);
    const HistoryRow& first = content.rows[0];
    EXPECT_EQ(first.route, "Shortcut E · Polite email");
    EXPECT_EQ(first.text, "Dear Maria,") << "what was pasted";
    EXPECT_EQ(first.status, "Pasted");
    EXPECT_FALSE(first.canRetry);
    EXPECT_EQ(first.copyName, "Copy dictation from 07:59");
    EXPECT_EQ(content.rows[1].status, "Failed: Could not connect to the server. · recording kept");
    EXPECT_FALSE(content.rows[1].hasText);
    EXPECT_TRUE(content.rows[1].canRetry && content.rows[1].retrying);
    EXPECT_FALSE(content.rows[2].canRetry) << "nothing was kept to retry with";
    EXPECT_TRUE(content.rows[3].canRetry) << "the transcript waits for the assistant";
    EXPECT_EQ(content.rows[3].retryError, "Retry failed: Service Unavailable");
    EXPECT_EQ(content.rows[4].status, "Copied — not pasted");
}

TEST(HistoryModelTest, SearchIgnoresCaseAsUnicodeFoldsItAndTheEmptyStatesSayWhy) {
    HistoryEntry street = entry(2, 60, "meet me on the Straße");
    HistoryEntry email = entry(1, 60, "note");
    email.route = HistoryRoute::command;
    email.commandName = "Ελληνικά";
    const std::vector<HistoryEntry> entries = {street, email};
    const auto ids = [&](std::string_view search) {
        std::vector<std::int64_t> found;
        for (const HistoryRow& row : historyContent(entries, search, true, {}, kNow, 0).rows) {
            found.push_back(row.id);
        }
        return found;
    };
    // In Unicode folding ß becomes ss, which is why STRASSE finds Straße; lowering letters one by
    // one would miss it.
    EXPECT_EQ(ids("STRASSE"), std::vector<std::int64_t>{2});
    EXPECT_EQ(ids("  ελληνικά "), std::vector<std::int64_t>{1}) << "the shortcut's name, folded";
    // The outer parentheses are needed because the comma inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_EQ(ids(""), (std::vector<std::int64_t>{2, 1}));

    const HistoryContent none = historyContent(entries, "nowhere", true, {}, kNow, 0);
    EXPECT_EQ(none.emptyTitle, HistoryWindowModel::kNoMatchTitle);
    EXPECT_EQ(historyContent({}, "", true, {}, kNow, 0).emptyTitle,
              HistoryWindowModel::kEmptyTitle);
    EXPECT_EQ(historyContent({}, "", false, {}, kNow, 0).emptyTitle, HistoryWindowModel::kOffTitle);
}

TEST(HistoryModelTest, AShorterRetentionAsksOnlyWhenItWouldDeleteAndSaysHowMuch) {
    struct Case {
        HistoryRetention chosen;
        std::size_t removed;
        std::optional<RetentionQuestion> question;
    };
    // A count of zero gives no question, even for off. Otherwise two numbers shape the wording:
    // the count picks "dictation is" or "dictations are", and the chosen period picks "1 day" or
    // "7 days".
    const Case cases[] = {
        {HistoryRetention::oneDay, 0, std::nullopt},
        {HistoryRetention::off, 0, std::nullopt},
        {HistoryRetention::oneDay, 1,
         RetentionQuestion{"Keep history for 1 day?",
                           "1 dictation is older than 1 day and will be deleted, with its "
                           "recording. This cannot be undone.",
                           "Delete 1 dictation"}},
        {HistoryRetention::sevenDays, 12,
         RetentionQuestion{"Keep history for 7 days?",
                           "12 dictations are older than 7 days and will be deleted, with their "
                           "recordings. This cannot be undone.",
                           "Delete 12 dictations"}},
        {HistoryRetention::off, 3,
         RetentionQuestion{"Turn the history off?",
                           "Talvo deletes the 3 dictations it keeps, with their recordings, and "
                           "keeps nothing from now on. This cannot be undone.",
                           "Turn off"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retentionQuestion(c.chosen, c.removed), c.question)
            << historyRetentionName(c.chosen) << " " << c.removed;
    }
}

}  // namespace
}  // namespace talvo
