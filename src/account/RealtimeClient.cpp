// The change feed's socket: the Phoenix channel protocol, joins and rejoins, heartbeats and the
// reconnect backoff. One file on purpose: each of these reads and writes the same socket state on
// the same queue.
#include "account/RealtimeClient.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "account/FeedMessage.h"
#include "account/RealtimeChannel.h"
#include "account/WebSocketTransport.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Realtime");

using State = RealtimeClient::Channel::State;

// The service's names for the kinds: join() sends them in the bindings, and deliver() compares
// them with the type of each change, so both sides must use the same spelling.
std::string_view changeKindName(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::insert:
            return "INSERT";
        case ChangeKind::update:
            return "UPDATE";
        case ChangeKind::remove:
            return "DELETE";
    }
    return "*";
}

// Attempts count from 0; those beyond the table keep its last delay.
double backoff(int attempt) {
    const auto last = std::size(RealtimeClient::kBackoffSeconds) - 1;
    return RealtimeClient::kBackoffSeconds[std::min(static_cast<std::size_t>(attempt), last)];
}

// Works byte by byte, so a space becomes %20 and a two-byte UTF-8 letter becomes two escapes. The
// unsigned char matters: a negative value would be invalid for isalnum and would index outside
// `kHex`.
std::string queryEscaped(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    return escaped;
}

// Answers the subscribers waiting for the first attempt, if it is still theirs.
void failFirstAttempt(RealtimeClient::Channel& channel, const std::string& reason) {
    // The list is emptied before anyone is resumed, so a waiter that subscribes again joins a
    // fresh list instead of changing the one being walked.
    for (const auto& waiter : std::exchange(channel.joinWaiters, {})) {
        waiter.resume(fail("Realtime", 0, reason));
    }
}

void ignoreMalformed(const Error& error) {
    kLog.notice("ignored a malformed message from the change feed: %{public}s", error.description);
}

}  // namespace

// Opens nothing yet: the first join connects. The target is built from `service_`, as the
// parameter has been moved from by then, so `service_` must be declared before `target_`. The
// "vsn" parameter asks for the protocol version whose frames are JSON objects, as push() writes
// them.
RealtimeClient::RealtimeClient(MainQueue& queue, ServiceURL service, std::string apiKey)
    : queue_(queue),
      service_(std::move(service)),
      target_(service_.path + "/realtime/v1/websocket?apikey=" + queryEscaped(apiKey) +
              "&vsn=1.0.0") {}

RealtimeClient::~RealtimeClient() {
    // The sockets' threads end before anything their events refer to.
    transport_.reset();
    retiring_.clear();
    // Answers whoever still waits for a join or a leave, so that no coroutine stays suspended on a
    // client that is gone.
    for (const auto& channel : channels_) {
        failFirstAttempt(*channel, "The change feed is gone");
        for (const auto& waiter : std::exchange(channel->leaveWaiters, {})) {
            waiter.resume(Done{});
        }
    }
}

std::size_t RealtimeClient::joinedChannels() const {
    return static_cast<std::size_t>(
        std::count_if(channels_.begin(), channels_.end(),
                      [](const auto& channel) { return channel->state == State::joined; }));
}

// A subset of the joined channels: between the service's acceptance of a join and its note that
// changes flow, a channel counts as joined only.
std::size_t RealtimeClient::flowingChannels() const {
    return static_cast<std::size_t>(std::count_if(
        channels_.begin(), channels_.end(),
        [](const auto& channel) { return channel->state == State::joined && channel->flowing; }));
}

// The channel starts closed and is unknown to `channels_` until join() adds it, so nothing is sent
// before the handle subscribes. Two calls with one name make two channels on the same topic, which
// their refs tell apart.
std::unique_ptr<ChangeChannel> RealtimeClient::channel(std::string name, std::string table,
                                                       std::string filter) {
    auto channel = std::make_shared<Channel>();
    channel->topic = "realtime:" + name;
    channel->table = std::move(table);
    channel->filter = std::move(filter);
    return std::make_unique<RealtimeChannelHandle>(*this, channel, owner_.token());
}

// One counter serves joins, leaves, token pushes and heartbeats on every topic, so a reply's ref
// points to a single push.
std::string RealtimeClient::nextRef() {
    return std::to_string(++ref_);
}

// Joined channels are sent the new token, errored ones are joined again at once, and those still
// joining are caught up by joined(), which compares `joinToken`. Clearing the token sends nothing:
// channels already joined stay as they are, and later joins go out without one.
void RealtimeClient::setAccessToken(std::optional<std::string> token) {
    if (token == accessToken_) {
        return;
    }
    accessToken_ = std::move(token);
    if (!accessToken_) {
        return;
    }
    // Walks a copy, as join() can change `channels_`.
    for (const auto& channel : std::vector(channels_)) {
        if (channel->state == State::joined) {
            push(channel->topic, "access_token", Json{{"access_token", *accessToken_}}, nextRef(),
                 channel->joinRef);
            // Kept in step with what the service holds, so that refusedAs() can tell a refusal of
            // this token from one of an older token.
            channel->joinToken = accessToken_;
        } else if (channel->wanted && channel->state == State::errored) {
            // Likely refused or closed for the token that just got replaced: no need to wait.
            join(channel);
        }
    }
}

// A frame pushed while the socket is not open is dropped, not queued. Joins survive this because
// opened() joins every wanted channel anew, and leaves need no resending because the service
// forgets a channel with its socket.
void RealtimeClient::push(const std::string& topic, const std::string& event, Json payload,
                          const std::string& ref, const std::optional<std::string>& joinRef) {
    if (!transport_ || !connected_) {
        return;
    }
    Json frame = {
        {"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}};
    if (joinRef) {
        frame["join_ref"] = *joinRef;
    }
    // Text that is not UTF-8 would otherwise throw; the service refuses what it cannot read.
    transport_->send(frame.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Answers at once when joined and shares the join already on its way when there is one. In any
// other state, it joins now, without waiting for a rejoin that is due or a leave still unanswered.
void RealtimeClient::subscribe(const std::shared_ptr<Channel>& channel,
                               Continuation<Expected<Done>> waiter) {
    if (channel->wanted && channel->state == State::joined) {
        waiter.resume(Done{});
        return;
    }
    channel->joinWaiters.push_back(std::move(waiter));
    if (channel->wanted && channel->state == State::joining) {
        return;  // answered with the join on its way
    }
    channel->wanted = true;
    join(channel);
}

void RealtimeClient::unsubscribe(const std::shared_ptr<Channel>& channel,
                                 Continuation<Done> waiter) {
    // Cleared first, so that no later failure or timer joins the channel again.
    channel->wanted = false;
    channel->rejoinTimer.cancel();
    failFirstAttempt(*channel, "The channel was left before it joined");
    // While joining, the join is on the open socket and the service may be about to accept it.
    if (!connected_ || (channel->state != State::joined && channel->state != State::joining)) {
        release(channel);
        waiter.resume(Done{});
        return;
    }
    channel->leaveWaiters.push_back(std::move(waiter));
    channel->state = State::leaving;
    channel->leaveRef = nextRef();
    // Sent with a ref of its own, by which dispatch() recognizes the reply; the join ref tells the
    // service which join is being left.
    push(channel->topic, "phx_leave", Json::object(), channel->leaveRef, channel->joinRef);
    // Done on the reply, or when none comes in time.
    channel->pushTimeout.cancel();
    channel->pushTimeout =
        queue_.postAfter(kPushTimeoutSeconds, owner_.bind([this, weak = std::weak_ptr(channel)] {
            if (auto left = weak.lock(); left && left->state == State::leaving) {
                release(left);
            }
        }));
}

// The leave of a dropped handle: nobody waits, so its ref is not kept and the reply finds no
// channel to act on. The push comes before release(), which may close the socket if this was the
// last channel.
void RealtimeClient::abandon(const std::shared_ptr<Channel>& channel) {
    if (!channel->wanted) {
        return;
    }
    channel->wanted = false;
    if (channel->state == State::joined || channel->state == State::joining) {
        push(channel->topic, "phx_leave", Json::object(), nextRef(), channel->joinRef);
    }
    release(channel);
}

// Keeps to one current socket: a transport that is still opening counts, so several channels
// joining at once share it.
void RealtimeClient::connect() {
    if (transport_) {
        return;
    }
    // A join may connect before the backoff has run out; the pending attempt is then no longer
    // needed.
    reconnectTimer_.cancel();
    // Marks this transport's events. If transport 1 is retired and 2 takes its place, a message of
    // 1 still in the queue carries serial 1 and is dropped. Before 2 exists the serials still
    // match, which is why the events also test `transport_`.
    const std::uint64_t serial = ++transportSerial_;
    // Events reach the client on the main queue, and only while this transport is the current
    // one; a retired transport only reports its end.
    const auto onMain = [&queue = queue_, alive = owner_.token()](std::function<void()> work) {
        // The events may come on the socket's thread, so they only post here. Whether the client
        // still lives is tested when the work runs, on the main queue.
        queue.post([alive, work = std::move(work)] {
            if (!alive.expired()) {
                work();
            }
        });
    };
    TransportEvents events{
        [this, onMain, serial] {
            onMain([this, serial] {
                if (serial == transportSerial_ && transport_) {
                    opened();
                }
            });
        },
        [this, onMain, serial](std::string text) {
            onMain([this, serial, text = std::move(text)] {
                if (serial == transportSerial_ && transport_) {
                    received(text);
                }
            });
        },
        [this, onMain, serial](std::string reason) {
            // Passed on without the serial test, because transportClosed() must also hear of the
            // end of retired transports.
            onMain([this, serial, reason = std::move(reason)] { transportClosed(serial, reason); });
        },
    };
    kLog.debug("connecting to %{public}s", service_.forLog());
    transport_ = openWebSocket(service_, target_, std::move(events));
}

// Runs for the current transport only. Success resets the reconnect count, and each wanted channel
// is joined, whether it waited in `joining` for the socket or was left errored by the last
// disconnect.
void RealtimeClient::opened() {
    connected_ = true;
    reconnectAttempts_ = 0;
    pendingHeartbeat_.reset();
    kLog.info("change feed connected");
    heartbeatTimer_ =
        queue_.scheduleRepeating(kHeartbeatSeconds, owner_.bind([this] { heartbeat(); }));
    for (const auto& channel : std::vector(channels_)) {
        if (channel->wanted && channel->state != State::joined) {
            join(channel);
        }
    }
}

// The end of the current transport is a lost connection and leads to a reconnect. The end of a
// retired one was expected: its entry is dropped, which destroys it, and the channels are not
// touched.
void RealtimeClient::transportClosed(std::uint64_t serial, const std::string& reason) {
    if (serial == transportSerial_ && transport_) {
        // Reset before disconnected(), because connect() does nothing while a transport is set.
        transport_.reset();
        disconnected(reason);
        return;
    }
    std::erase_if(retiring_, [serial](const auto& retired) { return retired.first == serial; });
}

// Moves the transport to `retiring_`, where it lives until it reports its end, and leaves
// `transport_` empty so that connect() can open another. It does not clear `connected_`: the
// caller follows with stopHeartbeat() or disconnected().
void RealtimeClient::retireTransport() {
    if (!transport_) {
        return;
    }
    // Closing takes a round trip; a join meanwhile must go out on a new socket, not this one.
    transport_->close();
    retiring_.emplace_back(transportSerial_, std::move(transport_));
}

void RealtimeClient::stopHeartbeat() {
    connected_ = false;
    heartbeatTimer_.invalidate();
    pendingHeartbeat_.reset();
}

// Marks the channels errored and arms the reconnect. `transport_` must be empty by now, or the
// connect() of the timer would return without opening anything.
void RealtimeClient::disconnected(const std::string& reason) {
    // Read before stopHeartbeat() clears it: it decides both the wording and the delay.
    const bool wasConnected = connected_;
    stopHeartbeat();
    kLog.notice("change feed disconnected: %{public}s", reason);
    const std::string why = (wasConnected ? "The change feed connection was lost: "
                                          : "The change feed could not connect: ") +
                            reason;
    // A copy, since release() erases from `channels_`. The rejoin timers are stopped because
    // opened() does the joining after a lost socket.
    for (const auto& channel : std::vector(channels_)) {
        channel->pushTimeout.cancel();
        channel->rejoinTimer.cancel();
        if (channel->state == State::leaving) {
            release(channel);  // the service forgets it with the socket
            continue;
        }
        // Only the waiting subscribers are told of the failure; the channel itself stays wanted
        // and keeps trying.
        failFirstAttempt(*channel, why);
        channel->state = State::errored;  // rejoined when the socket opens again
    }
    if (channels_.empty()) {
        return;
    }
    // A connection that was open and got lost retries with delay 0 of the table and sets the count
    // to 1. If that attempt fails to connect, the next uses delay 1 and the count becomes 2, and
    // so on until opened() resets it.
    const double delay = backoff(wasConnected ? 0 : reconnectAttempts_);
    reconnectAttempts_ = wasConnected ? 1 : reconnectAttempts_ + 1;
    reconnectTimer_ = queue_.postAfter(delay, owner_.bind([this] {
        if (!channels_.empty()) {
            connect();
        }
    }));
}

void RealtimeClient::heartbeat() {
    if (!connected_) {
        return;
    }
    // Each beat has until the next tick to be answered; received() clears the pending ref when the
    // reply carries it.
    if (pendingHeartbeat_) {
        // The last one went unanswered: the connection is dead even if the socket is not.
        kLog.notice("heartbeat timeout — reconnecting");
        // Retired first, so that the reconnect armed by disconnected() finds no current transport
        // in its way.
        retireTransport();
        disconnected("no answer to the heartbeat");
        return;
    }
    pendingHeartbeat_ = nextRef();
    push("phoenix", "heartbeat", Json::object(), *pendingHeartbeat_, std::nullopt);
}

// Starts a join from whatever state the channel is in. Without an open socket it only marks the
// channel `joining` and connects: no timeout runs then, and opened() calls this again or
// disconnected() fails the waiters.
void RealtimeClient::join(const std::shared_ptr<Channel>& channel) {
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) {
        channels_.push_back(channel);
    }
    // A leave still on its way is superseded.
    for (const auto& waiter : std::exchange(channel->leaveWaiters, {})) {
        waiter.resume(Done{});
    }
    channel->rejoinTimer.cancel();
    channel->pushTimeout.cancel();
    channel->state = State::joining;
    if (!connected_) {
        connect();
        return;  // joined when the socket opens
    }
    // A snapshot: the service's ids come back in this order and are matched by position, so a kind
    // listened for later must not change the list until the next join.
    channel->sentBindings = channel->bindings;
    Json changes = Json::array();
    for (ChangeKind kind : channel->sentBindings) {
        changes.push_back({{"event", changeKindName(kind)},
                           {"schema", "public"},
                           {"table", channel->table},
                           {"filter", channel->filter}});
    }
    Json payload = {{"config",
                     {{"broadcast", {{"ack", false}, {"self", false}}},
                      {"presence", {{"enabled", false}, {"key", ""}}},
                      {"postgres_changes", changes},
                      {"private", false}}}};
    if (accessToken_) {
        payload["access_token"] = *accessToken_;
    }
    // What this join carries, even when that is no token: joined() uses it to notice a change made
    // meanwhile, and refusedAs() to see which token was refused.
    channel->joinToken = accessToken_;
    // Each join gets a new ref, so that dispatch() ignores a late reply, close or error that
    // concerns an earlier join of the same channel.
    channel->joinRef = nextRef();
    push(channel->topic, "phx_join", std::move(payload), channel->joinRef, channel->joinRef);
    channel->pushTimeout =
        queue_.postAfter(kPushTimeoutSeconds, owner_.bind([this, weak = std::weak_ptr(channel)] {
            // Held weakly and checked for its state, so the timer neither keeps a dropped channel
            // alive nor disturbs one that has moved on.
            if (auto unanswered = weak.lock(); unanswered && unanswered->state == State::joining) {
                kLog.notice("no answer to the join of %{public}s", unanswered->topic);
                retryLater(unanswered, "The change feed did not answer the join");
            }
        }));
}

// Acceptance alone does not mean that changes arrive, so `flowing` starts false and waits for the
// service's note in dispatch(). Clearing `rejoinAttempts` makes the next failure start again with
// the shortest wait in the order of the table.
void RealtimeClient::joined(const std::shared_ptr<Channel>& channel,
                            std::vector<long long> bindingIds) {
    channel->pushTimeout.cancel();
    channel->state = State::joined;
    channel->flowing = false;
    channel->bindingIds = std::move(bindingIds);
    channel->rejoinAttempts = 0;
    kLog.info("joined %{public}s", channel->topic);
    for (const auto& waiter : std::exchange(channel->joinWaiters, {})) {
        waiter.resume(Done{});
    }
    if (accessToken_ && accessToken_ != channel->joinToken) {
        // The token changed while the join was on its way.
        push(channel->topic, "access_token", Json{{"access_token", *accessToken_}}, nextRef(),
             channel->joinRef);
        channel->joinToken = accessToken_;
    }
    notifyJoined(channel);
}

// Called on acceptance and again when changes begin to flow, so handlers must bear being run twice
// per join. The copy lets a handler add or remove others; one removed meanwhile is skipped, and
// all stop once the channel is no longer joined.
void RealtimeClient::notifyJoined(const std::shared_ptr<Channel>& channel) {
    for (const auto& [id, handler] : std::map(channel->joinedHandlers)) {
        if (channel->state == State::joined && channel->joinedHandlers.contains(id)) {
            handler();
        }
    }
}

void RealtimeClient::retryLater(const std::shared_ptr<Channel>& channel,
                                const std::string& reason) {
    channel->pushTimeout.cancel();
    // Comes before the test of `wanted`, since an answered waiter may unsubscribe in response.
    failFirstAttempt(*channel, reason);
    if (channel->wanted) {
        scheduleRejoin(channel);
    }
}

void RealtimeClient::scheduleRejoin(const std::shared_ptr<Channel>& channel) {
    channel->state = State::errored;
    // The count is raised after its use: three refusals in a row wait by entries 0, 1 and 2 of the
    // table, as far as it reaches, and joined() sets it back to 0.
    const double delay = backoff(channel->rejoinAttempts++);
    channel->rejoinTimer.cancel();
    channel->rejoinTimer =
        queue_.postAfter(delay, owner_.bind([this, weak = std::weak_ptr(channel)] {
            auto due = weak.lock();
            if (due && due->wanted && due->state == State::errored) {
                join(due);
            }
        }));
}

// The end of a channel for the client: timers stopped, waiters answered, entry removed. Pass a
// pointer held outside `channels_`, as the callers do: a reference to one of its elements would
// change under the erase.
void RealtimeClient::release(const std::shared_ptr<Channel>& channel) {
    channel->pushTimeout.cancel();
    channel->rejoinTimer.cancel();
    channel->state = State::closed;
    std::erase(channels_, channel);
    failFirstAttempt(*channel, "The channel was left");
    for (const auto& waiter : std::exchange(channel->leaveWaiters, {})) {
        waiter.resume(Done{});
    }
    // Looked at after the waiters were answered, so that one subscribing again keeps the socket
    // open.
    if (!channels_.empty()) {
        return;
    }
    // No channel left to serve: close the socket rather than keep it alive for nothing.
    reconnectTimer_.cancel();
    if (transport_) {
        kLog.info("no channel left — closing the change feed");
        retireTransport();
        stopHeartbeat();
    }
}

void RealtimeClient::received(const std::string& text) {
    Expected<FeedMessage> decoded = decodeFeedMessage(text);
    if (!decoded) {
        ignoreMalformed(decoded.error());
        return;
    }
    const FeedMessage& message = *decoded;
    if (message.topic == "phoenix") {
        // Only the reply to the latest beat counts; any other message on this topic is ignored.
        if (message.event == "phx_reply" && message.ref && message.ref == pendingHeartbeat_) {
            pendingHeartbeat_.reset();
        }
        return;
    }
    // Handlers run inside dispatch() and may release channels, so a copy is walked and each
    // channel is looked up again before it gets the message.
    for (const auto& channel : std::vector(channels_)) {
        const bool current =
            std::find(channels_.begin(), channels_.end(), channel) != channels_.end();
        if (current && channel->topic == message.topic) {
            dispatch(channel, message);
        }
    }
}

// Sorts a message by event and by the channel's state. Replies that match neither the current join
// nor the current leave, such as those to token pushes, are dropped.
void RealtimeClient::dispatch(const std::shared_ptr<Channel>& channel, const FeedMessage& message) {
    if (message.event == "phx_reply") {
        if (channel->state == State::joining && message.ref == channel->joinRef) {
            joinReplied(channel, message);
        } else if (channel->state == State::leaving && message.ref == channel->leaveRef) {
            release(channel);
        }
        return;
    }
    if (message.event == "phx_close" || message.event == "phx_error") {
        if (message.ref != channel->joinRef) {
            return;  // about an earlier join of the topic
        }
        // While leaving, the service's close is as good as the reply to the leave.
        if (channel->state == State::leaving) {
            release(channel);
        } else if (channel->state == State::joined || channel->state == State::joining) {
            // The service ended the channel (an expired token, say) or lost it: still wanted.
            kLog.notice("channel %{public}s %{public}s by the service — rejoining", channel->topic,
                        message.event == "phx_close" ? "closed" : "lost");
            retryLater(channel, "The channel was closed by the service");
        }
        return;
    }
    if (message.event == "postgres_changes" && channel->state == State::joined) {
        deliver(channel, message);
    }
    const auto* note = std::get_if<FeedSystemNote>(&message.body);
    if (note != nullptr && note->status == "error") {
        // The channel closes next and is rejoined; an expired token is renewed first.
        kLog.error("channel %{public}s: %{public}s", channel->topic, note->message);
        refusedAs(note->message, channel->joinToken);
    }
    // The exchange stands last, so `flowing` is set only when all else holds. The first "ok" after
    // a join finds false and notifies; a second finds true and does not.
    if (note != nullptr && note->extension == "postgres_changes" && note->status == "ok" &&
        channel->state == State::joined && !std::exchange(channel->flowing, true)) {
        // Changes flow only from here: one made between the join and now was never sent, so
        // those who reload on a join reload once more. The service says so again when a new
        // token re-subscribes the channel, which misses nothing and costs no reload.
        kLog.info("changes to the tables of %{public}s flow", channel->topic);
        notifyJoined(channel);
    }
}

void RealtimeClient::refusedAs(const std::string& reason, const std::optional<std::string>& token) {
    // The service words it in more than one way; each says "expired". A refusal of a token
    // already replaced needs no refresh: the channel rejoins with the new one.
    if (reason.find("expired") == std::string::npos || !accessToken_ || !tokenExpired_ ||
        token != accessToken_ || reportedExpired_ == accessToken_) {
        return;
    }
    // Set before the handler runs, so each token is reported once: if three channels are refused
    // for the same token, the first asks for a renewal and the other two return above.
    reportedExpired_ = accessToken_;
    const std::string expired = *accessToken_;  // the handler may replace the token
    tokenExpired_(expired);
}

void RealtimeClient::joinReplied(const std::shared_ptr<Channel>& channel,
                                 const FeedMessage& message) {
    Expected<JoinOutcome> outcome = readJoinReply(std::get<FeedReply>(message.body));
    if (!outcome) {
        // Left to the join's timeout, like a reply that never came.
        ignoreMalformed(outcome.error());
        return;
    }
    if (!outcome->accepted) {
        kLog.error("join of %{public}s refused: %{public}s", channel->topic, outcome->refusal);
        // Comes before refusedAs(): the channel is then errored, and a new token set by the
        // handler makes setAccessToken() join it at once instead of after the backoff.
        retryLater(channel, outcome->refusal);
        refusedAs(outcome->refusal, channel->joinToken);
        return;
    }
    // Ids and bindings are paired by position, so with unequal counts changes could reach the
    // wrong listeners.
    if (outcome->bindingIds.size() != channel->sentBindings.size()) {
        kLog.error("join of %{public}s answered for other bindings", channel->topic);
        retryLater(channel, "mismatch between server and client bindings for postgres changes");
        return;
    }
    joined(channel, std::move(outcome->bindingIds));
}

// Calls the listeners whose kind and binding both match. With `sentBindings` of insert and remove
// and `bindingIds` of 7 and 9, a "DELETE" for id 9 reaches the remove listeners through index 1,
// while a "DELETE" for id 4 reaches nobody.
void RealtimeClient::deliver(const std::shared_ptr<Channel>& channel, const FeedMessage& message) {
    const auto& change = std::get<FeedRowChange>(message.body);
    for (const auto& [id, listener] : std::map(channel->listeners)) {
        if (channel->state != State::joined || !channel->listeners.contains(id) ||
            changeKindName(listener.kind) != change.type) {
            continue;
        }
        const auto bound =
            std::find(channel->sentBindings.begin(), channel->sentBindings.end(), listener.kind);
        // A kind first listened for after the join is not found, so the index equals the size and
        // the test below skips it until the next join.
        const auto index = static_cast<std::size_t>(bound - channel->sentBindings.begin());
        if (index < channel->bindingIds.size() &&
            std::find(change.ids.begin(), change.ids.end(), channel->bindingIds[index]) !=
                change.ids.end()) {
            listener.handler();
        }
    }
}

}  // namespace talvo
