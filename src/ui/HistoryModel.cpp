/*
 * Turns stored history entries into the words and rows a window shows, with times told relative to
 * now. `historyContent` filters the entries by the search and builds a row for each match from the
 * label functions here, then picks a message if no row is left. `retentionQuestion` separately
 * words the confirmation for a retention change that deletes something. Nothing here keeps state
 * or reads a clock: the current time, the UTC offset and the retry states all come from the
 * caller.
 */
#include "ui/HistoryModel.h"

#include <array>
#include <cctype>
#include <cmath>

#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr double kDay = 24 * 60 * 60;
// Starts on Thursday because day 0, 1970-01-01, was one.
constexpr std::array<const char*, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The civil date of a day counted from 1970-01-01 (Howard Hinnant's algorithm).
void civilDate(long days, long& year, int& month, int& day) {
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of its counted year.
    // Day 0 becomes 719468, which is era 4, day 135080 of it, year 369 and day 306 of that year;
    // month index 10 is then January, giving 1 January 1970.
    days += 719468;
    // C++ division rounds towards zero, so negative days are shifted first to round down; an era
    // is 400 years, or 146097 days.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February close the year that began the March before, so they belong to the next
    // civil year.
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// `folded` must already be case-folded, as only the fields are folded here. Each field is searched
// by itself, so a match cannot span two of them.
bool matches(const HistoryEntry& entry, const std::string& folded) {
    if (folded.empty()) {
        return true;
    }
    for (const std::string* field : {&entry.text(), &entry.transcript, &entry.commandName}) {
        if (caseFolded(*field).find(folded) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string historyWhen(double at, double now, long utcOffsetSeconds) {
    const double local = at + static_cast<double>(utcOffsetSeconds);
    // The offset is added before dividing so that days change at local midnight. Rounding down
    // keeps times before 1970 right: local second -1 is day -1 at 23:59, where a plain cast would
    // give day 0.
    const auto day = static_cast<long>(std::floor(local / kDay));
    const auto today =
        static_cast<long>(std::floor((now + static_cast<double>(utcOffsetSeconds)) / kDay));
    const auto secondOfDay = static_cast<long>(local - static_cast<double>(day) * kDay);
    const auto twoDigits = [](long value) {
        std::string digits = std::to_string(value);
        if (digits.size() < 2) {
            digits.insert(digits.begin(), '0');
        }
        return digits;
    };
    const std::string clock =
        twoDigits(secondOfDay / 3600) + ":" + twoDigits(secondOfDay / 60 % 60);
    if (day == today) {
        return clock;
    }
    if (day == today - 1) {
        return "Yesterday " + clock;
    }
    // Covers two to six days back. Seven days back would bear the same weekday name as today, so
    // it gets a full date, as does a day later than today.
    if (day > today - 7 && day < today) {
        // The remainder of a negative day is negative; adding 7 makes it a valid index. Day -1
        // gives 6, "Wed".
        const auto weekday = static_cast<std::size_t>(((day % 7) + 7) % 7);
        return std::string(kWeekdays[weekday]) + " " + clock;
    }
    long year = 0;
    int month = 0;
    int dayOfMonth = 0;
    civilDate(day, year, month, dayOfMonth);
    return std::to_string(dayOfMonth) + " " + kMonths[static_cast<std::size_t>(month - 1)] + " " +
           std::to_string(year) + " " + clock;
}

std::string historyRouteLabel(const HistoryEntry& entry) {
    switch (entry.route) {
        case HistoryRoute::dictation:
            return "Dictation";
        case HistoryRoute::assistant:
            return "Assistant";
        case HistoryRoute::command:
            break;
    }
    // Letter and name are each optional: letter "a" with the name "Translate" gives "Shortcut A ·
    // Translate", and with neither the label is just "Shortcut".
    std::string label = "Shortcut";
    if (const std::optional<char32_t> letter = firstLowerCaseScalar(entry.commandLetter)) {
        label += " ";
        label += static_cast<char>(std::toupper(static_cast<int>(*letter & 0x7F)));
    }
    return entry.commandName.empty() ? label : label + " · " + entry.commandName;
}

std::string historyStatusLabel(const HistoryEntry& entry) {
    switch (entry.outcome) {
        case HistoryOutcome::pasted:
            return "Pasted";
        case HistoryOutcome::copied:
            return "Copied — not pasted";
        case HistoryOutcome::cancelled:
            return "Cancelled";
        case HistoryOutcome::retried:
            return "Retried — not pasted";
        case HistoryOutcome::empty:
            return "Nothing pasted: the reply was empty";
        case HistoryOutcome::failed:
            break;
    }
    std::string status = "Failed";
    if (!entry.failure.empty()) {
        status += ": " + entry.failure;
    }
    // Only a failure mentions the kept recording; the other outcomes have returned above.
    return entry.audioKept() ? status + " · recording kept" : status;
}

std::string historyLine(const HistoryEntry& entry) {
    // Any text wins over the outcome, so a cancelled entry that has words shows them, flattened to
    // one line.
    if (!entry.text().empty()) {
        return oneLine(entry.text());
    }
    if (entry.audioKept()) {
        return "Not transcribed yet — retry it in the history";
    }
    return entry.outcome == HistoryOutcome::cancelled ? "Cancelled before any words" : "No words";
}

std::optional<RetentionQuestion> retentionQuestion(HistoryRetention chosen, std::size_t removed) {
    // With nothing to delete there is nothing to confirm, and the caller gets no question.
    if (removed == 0) {
        return std::nullopt;
    }
    const bool one = removed == 1;
    const std::string dictations = one ? "1 dictation" : std::to_string(removed) + " dictations";
    const std::string recordings = one ? "with its recording" : "with their recordings";
    // Turning the history off has its own wording, since age plays no part in what is deleted. For
    // other choices, `removed` of 1 reads "1 dictation is older than", and 3 reads "3 dictations
    // are older than".
    if (chosen == HistoryRetention::off) {
        return RetentionQuestion{"Turn the history off?",
                                 "Talvo deletes the " + dictations + " it keeps, " + recordings +
                                     ", and keeps nothing from now on. This cannot be undone.",
                                 "Turn off"};
    }
    const std::string span = std::string(historyRetentionLabel(chosen));
    return RetentionQuestion{"Keep history for " + span + "?",
                             dictations + (one ? " is" : " are") + " older than " + span +
                                 " and will be deleted, " + recordings + ". This cannot be undone.",
                             "Delete " + dictations};
}

HistoryContent historyContent(const std::vector<HistoryEntry>& entries, std::string_view search,
                              bool keeping, const HistoryRowStates& states, double now,
                              long utcOffsetSeconds) {
    HistoryContent content;
    // Trimmed so that a search of nothing but spaces is empty and matches every entry. Folded once
    // here rather than for each entry.
    const std::string folded = caseFolded(trimmed(std::string(search)));
    for (const HistoryEntry& entry : entries) {
        if (!matches(entry, folded)) {
            continue;
        }
        HistoryRow row;
        row.id = entry.id;
        row.when = historyWhen(entry.createdAt, now, utcOffsetSeconds);
        row.route = historyRouteLabel(entry);
        row.heading = row.when + " · " + row.route;
        row.hasText = !entry.text().empty();
        // The row keeps the full text with its line breaks, unlike `historyLine`. That function is
        // reached only without text or audio, so it yields "Cancelled before any words" or "No
        // words".
        row.text = row.hasText         ? entry.text()
                   : entry.audioKept() ? std::string(HistoryWindowModel::kNotTranscribed)
                                       : historyLine(entry);
        row.status = historyStatusLabel(entry);
        row.failed = entry.outcome == HistoryOutcome::failed;
        const auto retrying = states.retrying.find(entry.id);
        // An entry absent from the map counts as not retrying, the same as one stored as false.
        row.retrying = retrying != states.retrying.end() && retrying->second;
        row.canRetry = entry.retryable();
        row.retryLabel =
            std::string(row.retrying ? HistoryWindowModel::kRetrying : HistoryWindowModel::kRetry);
        // An error still in the map is left out once the entry's outcome is no longer a failure.
        if (const auto error = states.retryErrors.find(entry.id);
            error != states.retryErrors.end() && entry.outcome == HistoryOutcome::failed) {
            row.retryError = "Retry failed: " + error->second;
        }
        // The time tells apart the same action on different rows. The retry name keeps its wording
        // while a retry runs; only `retryLabel` changes.
        const std::string of = " dictation from " + row.when;
        row.copyName = std::string(HistoryWindowModel::kCopy) + of;
        row.pasteName = std::string(HistoryWindowModel::kPaste) + of;
        row.retryName = std::string(HistoryWindowModel::kRetry) + of;
        row.deleteName = std::string(HistoryWindowModel::kDelete) + of;
        content.rows.push_back(std::move(row));
    }
    if (content.rows.empty()) {
        // The off message needs both keeping turned off and no entries at all. If entries exist,
        // the search must have hidden them, so the no-match title is used, without a hint, even
        // when keeping is off.
        if (!keeping && entries.empty()) {
            content.emptyTitle = HistoryWindowModel::kOffTitle;
            content.emptyHint = HistoryWindowModel::kOffHint;
        } else if (!entries.empty()) {
            content.emptyTitle = HistoryWindowModel::kNoMatchTitle;
        } else {
            content.emptyTitle = HistoryWindowModel::kEmptyTitle;
            content.emptyHint = HistoryWindowModel::kEmptyHint;
        }
    }
    return content;
}

}  // namespace talvo
