#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/HistoryEntry.h"
#include "shell/Screens.h"

namespace talvo {

// The history window's frame and fixed texts.
struct HistoryWindowModel {
    static constexpr std::string_view kTitle = "Talvo History";
    static constexpr Size kSize{560, 560};
    static constexpr std::string_view kSearchPlaceholder = "Search your dictations";
    static constexpr std::string_view kSearchName = "Search";
    static constexpr std::string_view kEmptyTitle = "Nothing dictated yet";
    static constexpr std::string_view kEmptyHint =
        "What you dictate appears here, kept on this computer only, never sent anywhere.";
    static constexpr std::string_view kNoMatchTitle = "No dictation matches";
    static constexpr std::string_view kOffTitle = "History is off";
    static constexpr std::string_view kOffHint =
        "Talvo keeps nothing you dictate. Turn the history on in Settings → General.";
    // In place of the words of a failed dictation whose recording is kept.
    static constexpr std::string_view kNotTranscribed = "Not transcribed yet";
    static constexpr std::string_view kCopy = "Copy";
    static constexpr std::string_view kPaste = "Paste";
    static constexpr std::string_view kRetry = "Retry";
    static constexpr std::string_view kRetrying = "Retrying…";
    static constexpr std::string_view kDelete = "Delete";
};

// What the window knows of entries beyond the history itself: the retries under way and how the
// last one of each ended.
struct HistoryRowStates {
    std::map<std::int64_t, bool> retrying;
    std::map<std::int64_t, std::string> retryErrors;
};

struct HistoryRow {
    std::int64_t id = 0;
    // "14:05", "Yesterday 14:05", "Mon 14:05", "3 Jan 2027 14:05".
    std::string when;
    // "Dictation", "Assistant", "Shortcut E · Polite email".
    std::string route;
    // Both, above the words: "14:05 · Dictation".
    std::string heading;
    // The words, or what stands in for them when there are none.
    std::string text;
    bool hasText = false;
    // How it ended: "Pasted", "Failed: …".
    std::string status;
    bool failed = false;
    bool canRetry = false;
    bool retrying = false;
    // "Retry", or "Retrying…" while it runs.
    std::string retryLabel;
    // How the last retry failed, in the row.
    std::string retryError;
    // What a screen reader calls the row's buttons: each names the dictation it acts on.
    std::string copyName;
    std::string pasteName;
    std::string retryName;
    std::string deleteName;

    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

struct HistoryContent {
    std::vector<HistoryRow> rows;
    // Shown in place of the rows when there are none.
    std::string emptyTitle;
    std::string emptyHint;

    friend bool operator==(const HistoryContent&, const HistoryContent&) = default;
};

// When an entry was made, as the rows say it: the local time alone today, "Yesterday" before it,
// the weekday within the week, the date beyond. `utcOffsetSeconds` is the local zone's.
std::string historyWhen(double at, double now, long utcOffsetSeconds);
// "Dictation", "Assistant", "Shortcut E · Polite email".
std::string historyRouteLabel(const HistoryEntry& entry);
// "Pasted", "Copied — not pasted", "Cancelled", "Failed: the reason", "Retried — not pasted",
// "Nothing pasted: the reply was empty".
std::string historyStatusLabel(const HistoryEntry& entry);
// The words as one line of text, or what stands in for them: for the menu panel's rows.
std::string historyLine(const HistoryEntry& entry);

// What a shorter retention asks before it deletes dictations: it cannot be undone.
struct RetentionQuestion {
    std::string title;
    std::string text;
    std::string confirm;

    friend bool operator==(const RetentionQuestion&, const RetentionQuestion&) = default;
};

// The question for choosing `chosen` when that would delete `removed` dictations now; none when
// it deletes none, and is simply applied.
std::optional<RetentionQuestion> retentionQuestion(HistoryRetention chosen, std::size_t removed);

// The rows of the entries (newest first) that match `search` (without regard to case, in the
// words, the transcript or the shortcut's name), with their buttons' states.
HistoryContent historyContent(const std::vector<HistoryEntry>& entries, std::string_view search,
                              bool keeping, const HistoryRowStates& states, double now,
                              long utcOffsetSeconds);

}  // namespace talvo
