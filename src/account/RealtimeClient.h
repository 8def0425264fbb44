#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/ChangeChannel.h"
#include "net/ServiceURL.h"
#include "runtime/Json.h"
#include "runtime/MainQueue.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"

namespace talvo {

class WebSocketTransport;
struct FeedMessage;

// The hosted service's change feed (Phoenix channels, protocol 1.0.0) over one WebSocket: joins
// carry the user's access token, heartbeats keep the socket alive and detect a dead one, a
// refreshed token is handed to every joined channel, and a channel the application wants is kept
// joined: after a drop the socket reconnects, and a channel that failed to join or that the
// service closed or lost is rejoined, with backoff, as the official client does. Messages are
// checked before they are used; one that does not read is logged (without its contents) and
// ignored. The socket is closed when no channel is left. Main thread only.
class RealtimeClient {
  public:
    static constexpr double kHeartbeatSeconds = 25;
    static constexpr double kPushTimeoutSeconds = 10;
    // Delays before the n-th reconnect or rejoin; the last repeats.
    static constexpr double kBackoffSeconds[] = {1, 2, 5, 10};

    // Connects to `service`'s host and port, over TLS exactly when its scheme is https.
    RealtimeClient(MainQueue& queue, ServiceURL service, std::string apiKey);
    ~RealtimeClient();
    RealtimeClient(const RealtimeClient&) = delete;
    RealtimeClient& operator=(const RealtimeClient&) = delete;

    // The token joins carry from now on. Joined channels get it at once when it changed, and
    // channels waiting to rejoin try again at once with it.
    void setAccessToken(std::optional<std::string> token);

    // Told with the token when the service refuses it as expired (by its clock, which may not be
    // this machine's), once per token: a refreshed one rejoins at once through `setAccessToken`.
    void setTokenExpiredHandler(std::function<void(const std::string&)> handler) {
        tokenExpired_ = std::move(handler);
    }

    // A channel "realtime:<name>" following `table` in schema "public" under `filter`.
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string table, std::string filter);

    // For tests: whether the socket is open, how many channels are joined, and how many of
    // those the service has said its changes flow to.
    bool connected() const { return connected_; }
    std::size_t joinedChannels() const;
    std::size_t flowingChannels() const;

    struct Channel;

  private:
    friend class RealtimeChannelHandle;

    // What the channel handles ask for.
    void subscribe(const std::shared_ptr<Channel>& channel, Continuation<Expected<Done>> waiter);
    void unsubscribe(const std::shared_ptr<Channel>& channel, Continuation<Done> waiter);
    void abandon(const std::shared_ptr<Channel>& channel);

    void connect();
    void opened();
    void transportClosed(std::uint64_t serial, const std::string& reason);
    void disconnected(const std::string& reason);
    void retireTransport();
    void stopHeartbeat();
    void received(const std::string& text);
    void dispatch(const std::shared_ptr<Channel>& channel, const FeedMessage& message);
    // Tells the channel's joined handlers, again when its changes begin to flow.
    void notifyJoined(const std::shared_ptr<Channel>& channel);
    void joinReplied(const std::shared_ptr<Channel>& channel, const FeedMessage& message);
    void deliver(const std::shared_ptr<Channel>& channel, const FeedMessage& message);
    void heartbeat();
    void join(const std::shared_ptr<Channel>& channel);
    void joined(const std::shared_ptr<Channel>& channel, std::vector<long long> bindingIds);
    void scheduleRejoin(const std::shared_ptr<Channel>& channel);
    void retryLater(const std::shared_ptr<Channel>& channel, const std::string& reason);
    void push(const std::string& topic, const std::string& event, Json payload,
              const std::string& ref, const std::optional<std::string>& joinRef);
    std::string nextRef();
    void release(const std::shared_ptr<Channel>& channel);
    // The service refused `token`, the one it holds for a channel, saying `reason`.
    void refusedAs(const std::string& reason, const std::optional<std::string>& token);

    MainQueue& queue_;
    ServiceURL service_;
    std::string target_;
    std::optional<std::string> accessToken_;
    std::function<void(const std::string&)> tokenExpired_;
    std::optional<std::string> reportedExpired_;
    // The open (or opening) socket; its events carry `transportSerial_`.
    std::unique_ptr<WebSocketTransport> transport_;
    std::uint64_t transportSerial_ = 0;
    // Sockets being closed: kept until they report their end, their other events dropped.
    std::vector<std::pair<std::uint64_t, std::unique_ptr<WebSocketTransport>>> retiring_;
    bool connected_ = false;
    int reconnectAttempts_ = 0;
    WorkItem reconnectTimer_;
    RepeatingTimer heartbeatTimer_;
    std::optional<std::string> pendingHeartbeat_;
    std::uint64_t ref_ = 0;
    // Every channel that is wanted or still leaving.
    std::vector<std::shared_ptr<Channel>> channels_;
    WeakOwner owner_;
};

}  // namespace talvo
