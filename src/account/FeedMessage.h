#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/Error.h"
#include "runtime/Json.h"

namespace talvo {

// The messages of the change feed (Phoenix channels, protocol 1.0.0), read member by member into
// types so that nothing the service sends can be taken for something it is not. The errors name
// what was wrong in fixed words and never quote the message: messages carry access tokens and
// row contents.

// The answer to one of our pushes: a join, a leave or a heartbeat.
struct FeedReply {
    std::string status;  // "ok" or "error"
    Json response;       // always an object
};

// A change to a row that one or more of the channel's bindings matched.
struct FeedRowChange {
    std::string type;            // "INSERT", "UPDATE" or "DELETE"
    std::vector<long long> ids;  // the ids of the bindings it matched
};

// What the service says of a channel on its own: "postgres_changes" and "ok" once changes to the
// tables flow, "system" and "error" before it closes the channel.
struct FeedSystemNote {
    std::string extension;
    std::string status;
    std::string message;
};

struct FeedMessage {
    std::string topic;
    std::string event;
    std::optional<std::string> ref;  // none for what the service sends on its own
    // A reply for "phx_reply", a row change for "postgres_changes", a note for "system", nothing
    // for other events.
    std::variant<std::monostate, FeedReply, FeedRowChange, FeedSystemNote> body;
};

Expected<FeedMessage> decodeFeedMessage(const std::string& text);

// What the reply to a join says.
struct JoinOutcome {
    bool accepted = false;
    // Accepted: the service's ids of the join's postgres_changes bindings, in the join's order.
    std::vector<long long> bindingIds;
    // Refused: the service's reason.
    std::string refusal;
};

Expected<JoinOutcome> readJoinReply(const FeedReply& reply);

}  // namespace talvo
