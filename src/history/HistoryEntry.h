#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Json.h"

namespace talvo {

// Which way a dictation went: pasted as said, through the assistant, or through a shortcut's
// prompt.
enum class HistoryRoute { dictation = 1, assistant, command };

// How it ended. `copied`: the keystroke could not be sent, the text was left on the clipboard;
// `retried`: it failed and a later retry from the history gave its text, which was not pasted;
// `empty`: the assistant answered with nothing, so nothing was pasted.
enum class HistoryOutcome { pasted = 1, copied, cancelled, failed, retried, empty };

// One dictation as the history keeps it, on this computer only.
struct HistoryEntry {
    std::int64_t id = 0;
    // Wall-clock seconds since the epoch.
    double createdAt = 0;
    HistoryRoute route = HistoryRoute::dictation;
    // The shortcut's, for the command route, as it was at the time.
    std::string commandLetter{};
    std::string commandName{};
    std::string commandPrompt{};
    std::string transcript{};
    // What was pasted, where the assistant or a shortcut changed the transcript.
    std::optional<std::string> finalText{};
    HistoryOutcome outcome = HistoryOutcome::pasted;
    // Why it failed, for `failed`.
    std::string failure{};
    // The recording's length.
    long durationMs = 0;
    // The recording is kept with the entry, for a retry; its size on disk.
    std::int64_t audioBytes = 0;

    bool audioKept() const { return audioBytes > 0; }
    // What a paste of the entry gives: the final text, else (none, or an empty reply) the
    // transcript; empty for none.
    const std::string& text() const {
        return finalText && !finalText->empty() ? *finalText : transcript;
    }
    // A retry can get its text: its recording is kept, or its transcript awaits the assistant
    // (which has not answered yet: a reply that could not be pasted is there to copy).
    bool retryable() const {
        return outcome == HistoryOutcome::failed &&
               (audioKept() ||
                (route != HistoryRoute::dictation && !transcript.empty() && !finalText));
    }

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

std::string_view historyRouteName(HistoryRoute route);
std::optional<HistoryRoute> historyRouteFromName(std::string_view name);
std::string_view historyOutcomeName(HistoryOutcome outcome);
std::optional<HistoryOutcome> historyOutcomeFromName(std::string_view name);

// The entry as scripts and the history's export read it (no recording): "id", "created_at" (ISO
// 8601), "route", "command" (letter, name and prompt, for the command route), "transcript",
// "final_text" (null when it is the transcript), "outcome", "failure", "duration_ms",
// "audio_kept".
Json historyEntryJson(const HistoryEntry& entry);

// The history as its export file holds it: "exported_at" (ISO 8601) and "entries", newest
// first, each as `historyEntryJson` writes it. Indented, for people to read.
std::string historyExportJson(const std::vector<HistoryEntry>& entries, double now);

// How long the history keeps dictations. Off keeps none and writes nothing.
enum class HistoryRetention { off = 1, oneDay, sevenDays, thirtyDays, forever };

inline constexpr HistoryRetention kDefaultHistoryRetention = HistoryRetention::sevenDays;
inline constexpr const char* kHistoryRetentionPreference = "history.retention";
inline constexpr HistoryRetention kHistoryRetentionChoices[] = {
    HistoryRetention::off, HistoryRetention::oneDay, HistoryRetention::sevenDays,
    HistoryRetention::thirtyDays, HistoryRetention::forever};

std::string_view historyRetentionName(HistoryRetention retention);
std::optional<HistoryRetention> historyRetentionFromName(std::string_view name);
// "Off", "1 day", "7 days", "30 days", "Forever".
std::string_view historyRetentionLabel(HistoryRetention retention);
// The age beyond which entries go; none for forever.
std::optional<double> historyRetentionSeconds(HistoryRetention retention);

}  // namespace talvo
