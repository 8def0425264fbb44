/*
 * Speaks the channel protocol of a realtime feed for one client: it reads the client's frames,
 * keeps the channels it has joined, and sends each row change to the channels whose owner and
 * bindings match. A join checks the token, records the bindings and returns an id for each; a
 * delivered change then names the ids it matched. All state sits in one map keyed by topic, which
 * joins, leaves, expiry and crashes edit. Outgoing messages look up that map for the join they
 * belong to, so a channel is stored before its join is confirmed and erased only after its
 * farewell is sent. Nothing here locks, so calls on one object must not overlap.
 */
#include "FeedChannels.h"

#include <chrono>
#include <ctime>
#include <limits>

#include "Tables.h"
#include "Text.h"

namespace talvo::server {

using nlohmann::json;

namespace {

struct Binding {
    json requested;     // echoed back exactly as sent
    std::string event;  // INSERT, UPDATE, DELETE or *
    std::string schema;
    std::string table;
    std::optional<std::pair<std::string, std::string>> filter;  // column, value (eq only)
    // Set by join() once the other fields are filled in, because it is computed from them.
    long long id = 0;
};

struct Channel {
    // The ref of the phx_join that opened the channel. It marks messages as belonging to this join
    // and not to an earlier one on the same topic.
    std::string joinRef;
    std::string name;
    std::optional<Caller> caller;  // none: anonymous, sees nothing
    // On the same clock as AuthService::now(). An anonymous channel holds the largest value, so it
    // does not expire.
    long long tokenExpiry = 0;
    std::vector<Binding> bindings;
};

// Derives the id from what is bound, so the same binding gets the same id again within one run of
// the program. The mask keeps 31 bits, so the id is non-negative and fits a signed 32-bit integer.
// Two identical bindings in one join share an id.
long long bindingId(const Binding& binding) {
    const std::string key =
        binding.event + "|" + binding.schema + "|" + binding.table + "|" +
        (binding.requested.contains("filter") ? binding.requested["filter"].dump() : std::string());
    return static_cast<long long>(std::hash<std::string>{}(key)&0x7FFFFFFF);
}

std::string commitTimestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The remainder is the part below one second, padded to three digits below: 7 ms past the
    // second prints as ".007Z".
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // The reentrant form writes to the local `utc` and not to a buffer shared between threads.
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buffer, static_cast<int>(millis));
    return out;
}

// The columns of `table` as the feed describes them, by their Postgres types.
json columnsOf(const std::string& name) {
    json columns = json::array();
    // An unknown table gives an empty list, not an error.
    const Table* table = userTable(name);
    if (table == nullptr) {
        return columns;
    }
    for (const Column& column : table->columns) {
        const char* type = column.type == Column::Type::uuid        ? "uuid"
                           : column.type == Column::Type::integer   ? "int4"
                           : column.type == Column::Type::timestamp ? "timestamptz"
                                                                    : "text";
        columns.push_back({{"name", column.name}, {"type", type}});
    }
    return columns;
}

// A binding without a filter takes every row, and a row lacking the column matches no filter.
// Strings compare without regard to case; other values compare by their JSON text, so the number
// 42 matches the filter value "42" and null matches "null".
bool filterMatches(const Binding& binding, const json& row) {
    if (!binding.filter) {
        return true;
    }
    const auto& [column, value] = *binding.filter;
    if (!row.contains(column)) {
        return false;
    }
    const json& actual = row[column];
    if (actual.is_string()) {
        return lowercase(actual.get<std::string>()) == lowercase(value);
    }
    return actual.dump() == value;
}

// A member of a client's message, or null when it is absent or its parent is not an object:
// a message can have any shape, and a member of the wrong shape is read as absent.
const json& member(const json& object, const char* name) {
    // Static, so the reference returned for an absent member stays valid after the call. A found
    // member is returned by reference into `object`, which must outlive its use.
    static const json absent;
    if (!object.is_object()) {
        return absent;
    }
    const auto found = object.find(name);
    return found == object.end() ? absent : *found;
}

// The fallback also replaces a member that is not a string; an empty string is kept as sent.
std::string text(const json& object, const char* name, const std::string& fallback) {
    const json& found = member(object, name);
    return found.is_string() ? found.get<std::string>() : fallback;
}

}  // namespace

// Picks the message format from the query of the request target, objects being the default. For
// "/feed?a=1&vsn=2.0.0" the first pass sees "a=1" and drops four characters, and the second
// matches. The comparison is exact, so another version or an encoded spelling gives objects.
Wire wireOf(std::string_view target) {
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos) {
        return Wire::objects;
    }
    std::string_view rest = target.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('&'), rest.size());
        if (rest.substr(0, end) == "vsn=2.0.0") {
            return Wire::arrays;
        }
        // The last parameter has no '&' after it, so the count is held to what remains;
        // remove_prefix must not go past the end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return Wire::objects;
}

struct FeedChannels::Impl {
    Impl(const AuthService& auth, Wire wire, Send sink)
        : auth_(auth), wire_(wire), sink_(std::move(sink)) {}

    void crash() {
        // send() looks up each channel for its join, so the map is cleared only after the loop.
        for (const auto& [topic, channel] : channels_) {
            send(topic, "phx_error", json::object(), channel.joinRef);
        }
        channels_.clear();
    }

    // Sends at most one message per channel, listing the ids of all its bindings that match. The
    // owner check comes first, so bindings can only narrow what a user sees of their own rows;
    // anonymous channels are passed over.
    void deliver(const RowChange& change) {
        for (auto& [topic, channel] : channels_) {
            if (!channel.caller || lowercase(channel.caller->userId) != lowercase(change.ownerId)) {
                continue;
            }
            if (channel.tokenExpiry <= auth_.now()) {
                expire(topic, channel);
                return;  // `channels_` changed; the next change will see the rest
            }
            // Filters look at the new values of an insert or update. A delete has none, so the
            // removed row is used.
            const json& row = change.type == "DELETE" ? change.row : change.record;
            json ids = json::array();
            for (const Binding& binding : channel.bindings) {
                const bool event = binding.event == "*" || binding.event == change.type;
                const bool schema = binding.schema == "*" || binding.schema == "public";
                // A binding that names no table covers all tables, like "*".
                const bool table =
                    binding.table.empty() || binding.table == "*" || binding.table == change.table;
                if (event && schema && table && filterMatches(binding, row)) {
                    ids.push_back(binding.id);
                }
            }
            if (ids.empty()) {
                continue;
            }
            json data = {{"schema", "public"},
                         {"table", change.table},
                         {"commit_timestamp", commitTimestamp()},
                         {"type", change.type},
                         {"columns", columnsOf(change.table)}};
            // An insert carries only the new record, a delete only the old one, and an update
            // both.
            if (change.type != "DELETE") {
                data["record"] = change.record;
            }
            if (change.type != "INSERT") {
                data["old_record"] = change.oldRecord;
            }
            data["errors"] = nullptr;
            send(topic, "postgres_changes", {{"ids", ids}, {"data", data}}, nullptr);
        }
    }

    // Writes one message in the client's format. The array form is [join ref, ref, topic, event,
    // payload], and its join ref is null when the topic has no channel in the map at that moment,
    // so callers send before they erase.
    void send(const std::string& topic, const std::string& event, const json& payload,
              const json& ref) {
        if (wire_ == Wire::arrays) {
            // Messages on a joined channel name the join they belong to.
            const auto channel = channels_.find(topic);
            const json joinRef =
                channel == channels_.end() ? json() : json(channel->second.joinRef);
            sink_(json::array({joinRef, ref, topic, event, payload}).dump());
        } else {
            sink_(json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}}
                      .dump());
        }
    }

    void reply(const std::string& topic, const json& ref, const std::string& status,
               const json& response) {
        send(topic, "phx_reply", {{"status", status}, {"response", response}}, ref);
    }

    // Tells the client why, closes the channel and removes it. `channel` refers into the map, so
    // neither it nor an iterator to it may be used after this returns.
    void expire(const std::string& topic, const Channel& channel) {
        const long long ago = auth_.now() - channel.tokenExpiry;
        send(topic, "system",
             {{"extension", "system"},
              {"status", "error"},
              {"message", "Token has expired " + std::to_string(ago) + " seconds ago"},
              {"channel", channel.name}},
             nullptr);
        send(topic, "phx_close", json::object(), channel.joinRef);
        channels_.erase(topic);
    }

    void expireStaleChannels() {
        // Topics are collected first because expire() erases from the map, which would break a
        // loop running over it. The copies also outlive the erased keys.
        std::vector<std::string> stale;
        for (const auto& [topic, channel] : channels_) {
            // A token counts as expired in the very second it names: with expiry 100 and now 100,
            // the message says 0 seconds ago.
            if (channel.tokenExpiry <= auth_.now()) {
                stale.push_back(topic);
            }
        }
        for (const std::string& topic : stale) {
            expire(topic, channels_.at(topic));
        }
    }

    // Checks a channel token; the error reason when it is refused.
    std::optional<std::string> acceptToken(const json& token, Channel& channel) {
        // A missing token or one starting with "sb_" is not refused: the channel becomes anonymous
        // and receives no rows. Other strings must pass authentication.
        if (!token.is_string() || token.get<std::string>().rfind("sb_", 0) == 0) {
            channel.caller.reset();
            channel.tokenExpiry = std::numeric_limits<long long>::max();
            return std::nullopt;
        }
        // authenticate() reads a request's bearer header, so the token is wrapped in one. This
        // gives channels the same check as ordinary requests.
        Request request;
        request.headers["authorization"] = "Bearer " + token.get<std::string>();
        if (auto caller = auth_.authenticate(request)) {
            channel.caller = caller;
            channel.tokenExpiry = caller->claims["exp"].get<long long>();
            return std::nullopt;
        }
        // A refusal leaves the channel's caller and expiry as they were; the callers of this
        // method decide whether to drop it.
        const std::string why = auth_.rejection(request);
        if (why == "expired") {
            return "InvalidJWTToken: Token has expired";
        }
        return "MalformedJWT: The token provided is not a valid JWT";
    }

    void handle(const json& received) {
        json message = received;
        // Turns the array form into the object form so that the rest handles one shape. An array
        // of another length is not converted and is dropped by the check below.
        if (wire_ == Wire::arrays && received.is_array() && received.size() == 5) {
            message = {{"join_ref", received[0]},
                       {"ref", received[1]},
                       {"topic", received[2]},
                       {"event", received[3]},
                       {"payload", received[4]}};
        }
        // The operators here insert null for a missing key, which then fails the string test;
        // `message` is a copy, so this does not touch the input. Frames that fail the test get no
        // answer.
        if (!message.is_object() || !message["topic"].is_string() ||
            !message["event"].is_string()) {
            return;
        }
        const std::string topic = message["topic"];
        const std::string event = message["event"];
        const json ref = message.value("ref", json());
        // Refers into the local `message`, or to the shared null, so it stays valid for the rest
        // of this method.
        const json& payload = member(message, "payload");
        if (topic == "phoenix" && event == "heartbeat") {
            // Heartbeats come every 25 s or so: a channel whose token ran out is closed here.
            expireStaleChannels();
            // Turning the answers off does not stop the expiry above.
            if (answerHeartbeats_) {
                reply(topic, ref, "ok", json::object());
            }
            return;
        }
        // Handled before the lookup, since a join is the one channel event that needs no existing
        // channel.
        if (event == "phx_join") {
            join(topic, ref, payload);
            return;
        }
        auto found = channels_.find(topic);
        if (found == channels_.end()) {
            reply(topic, ref, "error", {{"reason", "unmatched topic"}});
            return;
        }
        Channel& channel = found->second;
        if (event == "phx_leave") {
            // Both messages go out before the erase: the array format takes the join ref from the
            // map, and `channel` dangles afterwards.
            reply(topic, ref, "ok", json::object());
            send(topic, "phx_close", json::object(), channel.joinRef);
            channels_.erase(found);
        } else if (event == "access_token") {
            const json& token = member(payload, "access_token");
            // An absent token keeps the current caller. Passing null on to acceptToken() would
            // make the channel anonymous.
            if (token.is_null()) {
                return;
            }
            if (auto refused = acceptToken(token, channel)) {
                send(topic, "system",
                     {{"extension", "system"},
                      {"status", "error"},
                      {"message", *refused},
                      {"channel", channel.name}},
                     nullptr);
                send(topic, "phx_close", json::object(), channel.joinRef);
                channels_.erase(found);
                return;
            }
            // A renewed token is confirmed with the same message as a join; the bindings stay as
            // they were.
            subscribed(topic, channel);
        }
    }

    // Says nothing for a channel without bindings, since it has no row changes to wait for.
    void subscribed(const std::string& topic, const Channel& channel) {
        if (!channel.bindings.empty()) {
            send(topic, "system",
                 {{"extension", "postgres_changes"},
                  {"status", "ok"},
                  {"message", "Subscribed to PostgreSQL"},
                  {"channel", channel.name}},
                 nullptr);
        }
    }

    // Opens a channel, replacing one already open on the topic. A refusal is answered with an
    // error reply and stores nothing. Success sends the reply with the binding ids first and then
    // a system message with the outcome of the subscription.
    void join(const std::string& topic, const json& ref, const json& payload) {
        if (topic.rfind("realtime:", 0) != 0) {
            reply(topic, ref, "error", {{"reason", "unmatched topic"}});
            return;
        }
        Channel channel;
        // Skips the nine characters of "realtime:", so "realtime:notes" gives "notes".
        channel.name = topic.substr(9);
        // A ref sent as the number 1 is kept as the text "1"; a string is taken without added
        // quotes.
        channel.joinRef = ref.is_string() ? ref.get<std::string>() : ref.dump();
        if (channel.name.empty()) {
            reply(topic, ref, "error",
                  {{"reason", "TopicNameRequired: You must provide a topic name"}});
            return;
        }
        // The old join is closed under its own ref before the new token is checked, so a refused
        // rejoin leaves the topic with no channel.
        if (auto old = channels_.find(topic); old != channels_.end()) {
            send(topic, "phx_close", json::object(), old->second.joinRef);
            channels_.erase(old);
        }
        json token = member(payload, "access_token");
        // The second name is tried only when the first is absent or null.
        if (token.is_null()) {
            token = member(payload, "user_token");
        }
        if (auto refused = acceptToken(token, channel)) {
            reply(topic, ref, "error", {{"reason", *refused}});
            return;
        }
        json echoed = json::array();
        std::optional<std::string> filterError;
        const json& bindings = member(member(payload, "config"), "postgres_changes");
        for (const json& entry : bindings.is_array() ? bindings : json::array()) {
            if (!entry.is_object()) {
                continue;  // binds nothing, so the client sees its bindings were not all taken
            }
            Binding binding;
            binding.requested = entry;
            // Letter case does not matter, and an unknown event name widens to "*".
            const std::string event = uppercase(text(entry, "event", "*"));
            binding.event =
                event == "INSERT" || event == "UPDATE" || event == "DELETE" ? event : "*";
            binding.schema = text(entry, "schema", "*");
            binding.table = text(entry, "table", "");
            if (entry.contains("filter") && entry["filter"].is_string()) {
                const std::string filter = entry["filter"];
                const std::size_t equals = filter.find('=');
                const std::string rest =
                    equals == std::string::npos ? "" : filter.substr(equals + 1);
                // Equality is the one operator taken. "id=eq.42" splits at the first '=' into "id"
                // and "eq.42", and dropping three characters leaves the value "42"; later '='
                // signs stay in the value.
                if (equals == std::string::npos || rest.rfind("eq.", 0) != 0) {
                    filterError = "Error parsing `filter` params: " + filter;
                } else {
                    binding.filter = std::make_pair(filter.substr(0, equals), rest.substr(3));
                }
            }
            binding.id = bindingId(binding);
            // The client's own entry goes back with the id added, so it can pair the ids in later
            // changes with what it asked for.
            json reply = entry;
            reply["id"] = binding.id;
            echoed.push_back(reply);
            channel.bindings.push_back(std::move(binding));
        }
        // Stored first: the reply names the join it answers.
        auto& stored = channels_[topic] = std::move(channel);
        reply(topic, ref, "ok", {{"postgres_changes", echoed}});
        // The join itself was already answered "ok"; this takes the place of the subscribed
        // message. With several bad filters, the last one is named.
        if (filterError) {
            send(topic, "system",
                 {{"extension", "postgres_changes"},
                  {"status", "error"},
                  {"message", *filterError},
                  {"channel", stored.name}},
                 nullptr);
            return;
        }
        subscribed(topic, stored);
    }

    const AuthService& auth_;
    Wire wire_;
    Send sink_;
    bool answerHeartbeats_ = true;
    // Keyed by the full topic, prefix included, so a client has at most one channel per topic.
    std::map<std::string, Channel> channels_;
};

FeedChannels::FeedChannels(const AuthService& auth, Wire wire, Send send)
    : impl_(std::make_unique<Impl>(auth, wire, std::move(send))) {}

// Defined here because destroying the implementation needs its complete type.
FeedChannels::~FeedChannels() = default;

void FeedChannels::receive(const std::string& frame, bool answerHeartbeats) {
    impl_->answerHeartbeats_ = answerHeartbeats;
    // With exceptions off, text that is not JSON parses to a discarded value, which handle()
    // ignores because it is not an object.
    impl_->handle(json::parse(frame, nullptr, false));
}

void FeedChannels::deliver(const RowChange& change) {
    impl_->deliver(change);
}

void FeedChannels::crash() {
    impl_->crash();
}

}  // namespace talvo::server
