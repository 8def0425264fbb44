/*
 * Turns the text of one change feed message into a typed value, checking the kind of a JSON member
 * before reading it. The envelope is checked first, then the event name picks which reader gets
 * the payload, and the first failed check ends decoding with an error instead of a partial result.
 * System notes are the lenient case: their members may be missing. The answer to a join takes a
 * second step, in which the caller passes the decoded reply on to have its binding ids read. No
 * state is kept between calls.
 */
#include "account/FeedMessage.h"

#include <cstdint>
#include <limits>

namespace talvo {

namespace {

Unexpected<Error> malformed(const char* why) {
    return fail("Realtime", 0, why);
}

// The member `name` of `object`, or null when it has none.
const Json* member(const Json& object, const char* name) {
    // The pointer leads into `object`, so it is good only while that value lives unchanged. A
    // member that is present but JSON null gives a non-null pointer, which is why callers test the
    // kind as well.
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Binding ids are integers; a float, a string or one beyond 64-bit range is not one.
std::optional<long long> integer(const Json& value) {
    // Unsigned goes first because `is_number_integer` is true for unsigned values too, and reading
    // those straight as signed would skip the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 passes; 9223372036854775808 still fits the unsigned type but would
        // turn negative in the cast, so it gives none.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(number);
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    return std::nullopt;
}

Expected<FeedReply> readReply(const Json& payload) {
    const Json* status = member(payload, "status");
    const Json* response = member(payload, "response");
    if (status == nullptr || !status->is_string()) {
        return malformed("a reply without a status");
    }
    if (response == nullptr || !response->is_object()) {
        return malformed("a reply whose response is not an object");
    }
    // Any string passes as the status here; telling "ok" from the rest is left to `readJoinReply`.
    return FeedReply{status->get<std::string>(), *response};
}

Expected<FeedRowChange> readRowChange(const Json& payload) {
    const Json* data = member(payload, "data");
    const Json* ids = member(payload, "ids");
    if (data == nullptr || !data->is_object()) {
        return malformed("a row change whose data is not an object");
    }
    const Json* type = member(*data, "type");
    if (type == nullptr || !type->is_string()) {
        return malformed("a row change without a type");
    }
    if (ids == nullptr || !ids->is_array()) {
        return malformed("a row change whose ids are not a list");
    }
    FeedRowChange change{type->get<std::string>(), {}};
    // One bad id rejects the whole change: [7, "8"] is an error, not a change for 7 alone. An
    // empty list passes and leaves `ids` empty.
    for (const Json& id : *ids) {
        const std::optional<long long> value = integer(id);
        if (!value) {
            return malformed("a row change with an id that is not an integer");
        }
        change.ids.push_back(*value);
    }
    return change;
}

}  // namespace

Expected<FeedMessage> decodeFeedMessage(const std::string& text) {
    // With exceptions turned off by the last argument, bad text comes back as a discarded value.
    // The pointers taken below lead into `message`, so what is returned has to be copied out of
    // it.
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        return malformed("not JSON");
    }
    if (!message.is_object()) {
        return malformed("not a JSON object");
    }
    const Json* topic = member(message, "topic");
    const Json* event = member(message, "event");
    const Json* payload = member(message, "payload");
    const Json* ref = member(message, "ref");
    if (topic == nullptr || !topic->is_string()) {
        return malformed("no topic");
    }
    if (event == nullptr || !event->is_string()) {
        return malformed("no event");
    }
    if (payload == nullptr || !payload->is_object()) {
        return malformed("a payload that is not an object");
    }
    // A missing ref and a null one both end as none; a number is refused, not converted.
    if (ref != nullptr && !ref->is_null() && !ref->is_string()) {
        return malformed("a ref that is not a string");
    }
    FeedMessage decoded{topic->get<std::string>(), event->get<std::string>(), std::nullopt, {}};
    if (ref != nullptr && ref->is_string()) {
        decoded.ref = ref->get<std::string>();
    }
    // For events not named here the body stays `std::monostate`, though their payload must still
    // have been an object.
    if (decoded.event == "phx_reply") {
        Expected<FeedReply> reply = readReply(*payload);
        if (!reply) {
            return Unexpected<Error>{reply.error()};
        }
        decoded.body = std::move(*reply);
    } else if (decoded.event == "postgres_changes") {
        Expected<FeedRowChange> change = readRowChange(*payload);
        if (!change) {
            return Unexpected<Error>{change.error()};
        }
        decoded.body = std::move(*change);
    } else if (decoded.event == "system") {
        // Only what it says matters; a note without it is read as saying nothing.
        FeedSystemNote note;
        // The pairs point at the fields of `note`, so it is filled in place and moved into the
        // body only after the loop.
        for (auto [name, into] :
             {std::pair{"extension", &note.extension}, std::pair{"status", &note.status},
              std::pair{"message", &note.message}}) {
            if (const Json* value = member(*payload, name);
                value != nullptr && value->is_string()) {
                *into = value->get<std::string>();
            }
        }
        decoded.body = std::move(note);
    }
    return decoded;
}

// A refusal is a successful result with `accepted` false; an error means that an accepted reply
// could not be understood.
Expected<JoinOutcome> readJoinReply(const FeedReply& reply) {
    JoinOutcome outcome;
    if (reply.status != "ok") {
        const Json* reason = member(reply.response, "reason");
        outcome.refusal = reason != nullptr && reason->is_string() ? reason->get<std::string>()
                                                                   : "the join was refused";
        return outcome;
    }
    outcome.accepted = true;
    const Json* bindings = member(reply.response, "postgres_changes");
    if (bindings == nullptr) {
        return outcome;  // a join without bindings is answered without the list
    }
    if (!bindings->is_array()) {
        return malformed("a join reply whose bindings are not a list");
    }
    // Skipping a bad entry would shift the later ids against the join's bindings, so [{"id": 5},
    // {}, {"id": 9}] fails as a whole instead of giving 5 and 9.
    for (const Json& binding : *bindings) {
        const Json* id = binding.is_object() ? member(binding, "id") : nullptr;
        const std::optional<long long> value = id != nullptr ? integer(*id) : std::nullopt;
        if (!value) {
            return malformed("a join reply with a binding that has no integer id");
        }
        outcome.bindingIds.push_back(*value);
    }
    return outcome;
}

}  // namespace talvo
