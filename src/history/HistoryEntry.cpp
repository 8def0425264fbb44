/*
 * Turns history values into the words stored in the database and shown to people, and back, and
 * writes entries as JSON. Routes and outcomes share one pair of table lookups; retentions have a
 * table of their own because each also carries a label. Going from a value to a name falls back to
 * "?", while going from an unknown name gives nothing, so the reader picks its own default. The
 * export wraps the same JSON object that a single entry gives.
 */
#include "history/HistoryEntry.h"

#include <array>
#include <utility>

#include "runtime/Clock.h"

namespace talvo {

namespace {

// These words are stored in the database's rows as well as in the JSON. If one is changed, rows
// already written no longer match it and are read back with the store's fallback route.
constexpr std::array<std::pair<HistoryRoute, std::string_view>, 3> kRoutes = {{
    {HistoryRoute::dictation, "dictation"},
    {HistoryRoute::assistant, "assistant"},
    {HistoryRoute::command, "command"},
}};

constexpr std::array<std::pair<HistoryOutcome, std::string_view>, 6> kOutcomes = {{
    {HistoryOutcome::pasted, "pasted"},
    {HistoryOutcome::copied, "copied"},
    {HistoryOutcome::cancelled, "cancelled"},
    {HistoryOutcome::failed, "failed"},
    {HistoryOutcome::retried, "retried"},
    {HistoryOutcome::empty, "empty"},
}};

struct RetentionNames {
    HistoryRetention retention;
    std::string_view name;
    std::string_view label;
};
constexpr std::array<RetentionNames, 5> kRetentions = {{
    {HistoryRetention::off, "off", "Off"},
    {HistoryRetention::oneDay, "1d", "1 day"},
    {HistoryRetention::sevenDays, "7d", "7 days"},
    {HistoryRetention::thirtyDays, "30d", "30 days"},
    {HistoryRetention::forever, "forever", "Forever"},
}};

// The names must be views of string literals, as in the tables here, since the returned view
// outlives the call. A value outside the table gives "?", which no table holds as a name, so it
// does not read back.
template <typename Value, std::size_t Size>
std::string_view nameIn(const std::array<std::pair<Value, std::string_view>, Size>& names,
                        Value value) {
    for (const auto& [each, name] : names) {
        if (each == value) {
            return name;
        }
    }
    return "?";
}

template <typename Value, std::size_t Size>
std::optional<Value> valueIn(const std::array<std::pair<Value, std::string_view>, Size>& names,
                             std::string_view name) {
    for (const auto& [value, each] : names) {
        if (each == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view historyRouteName(HistoryRoute route) {
    return nameIn(kRoutes, route);
}

std::optional<HistoryRoute> historyRouteFromName(std::string_view name) {
    return valueIn(kRoutes, name);
}

std::string_view historyOutcomeName(HistoryOutcome outcome) {
    return nameIn(kOutcomes, outcome);
}

std::optional<HistoryOutcome> historyOutcomeFromName(std::string_view name) {
    return valueIn(kOutcomes, name);
}

Json historyEntryJson(const HistoryEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    json["created_at"] = iso8601UTC(entry.createdAt);
    json["route"] = historyRouteName(entry.route);
    if (entry.route == HistoryRoute::command) {
        json["command"] = Json{{"letter", entry.commandLetter},
                               {"name", entry.commandName},
                               {"prompt", entry.commandPrompt}};
    }
    json["transcript"] = entry.transcript;
    // Both branches are wrapped as `Json` to give the conditional one type. An empty reply from
    // the assistant stays "" and is not turned into null.
    json["final_text"] = entry.finalText ? Json(*entry.finalText) : Json(nullptr);
    json["outcome"] = historyOutcomeName(entry.outcome);
    json["failure"] = entry.failure;
    json["duration_ms"] = entry.durationMs;
    json["audio_kept"] = entry.audioKept();
    return json;
}

// The entries are written in the order given, so the caller must pass them newest first. With
// none, "entries" is still present, as an empty array.
std::string historyExportJson(const std::vector<HistoryEntry>& entries, double now) {
    Json exported = Json::object();
    exported["exported_at"] = iso8601UTC(now);
    exported["entries"] = Json::array();
    for (const HistoryEntry& entry : entries) {
        exported["entries"].push_back(historyEntryJson(entry));
    }
    // Text that is not valid UTF-8 is written with replacement characters rather than failing.
    return exported.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string_view historyRetentionName(HistoryRetention retention) {
    for (const RetentionNames& each : kRetentions) {
        if (each.retention == retention) {
            return each.name;
        }
    }
    return "?";
}

std::optional<HistoryRetention> historyRetentionFromName(std::string_view name) {
    for (const RetentionNames& each : kRetentions) {
        if (each.name == name) {
            return each.retention;
        }
    }
    return std::nullopt;
}

std::string_view historyRetentionLabel(HistoryRetention retention) {
    for (const RetentionNames& each : kRetentions) {
        if (each.retention == retention) {
            return each.label;
        }
    }
    return "?";
}

// Zero and none are opposites here: `off` gives 0, at which `HistoryStore::expire` removes
// everything, and `forever` gives none, which skips removal by age. `sevenDays` gives 7 * 86400 =
// 604800 seconds.
std::optional<double> historyRetentionSeconds(HistoryRetention retention) {
    constexpr double kDay = 24 * 60 * 60;
    switch (retention) {
        case HistoryRetention::off:
            return 0;
        case HistoryRetention::oneDay:
            return kDay;
        case HistoryRetention::sevenDays:
            return 7 * kDay;
        case HistoryRetention::thirtyDays:
            return 30 * kDay;
        case HistoryRetention::forever:
            break;
    }
    return std::nullopt;
}

}  // namespace talvo
