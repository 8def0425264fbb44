#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/ChangeChannel.h"
#include "runtime/Json.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"

namespace talvo {

class WebSocketTransport;

// The hosted service's change feed (Phoenix channels, protocol 1.0.0) over one WebSocket: joins
// carry the user's access token, heartbeats keep the socket alive and detect a dead one, a
// refreshed token is handed to every joined channel, and after a drop the socket reconnects and
// the channels rejoin with backoff, as the official client does. Main thread only.
class RealtimeClient {
  public:
    static constexpr double kHeartbeatSeconds = 25;
    static constexpr double kPushTimeoutSeconds = 10;
    // Delays before the n-th reconnect or rejoin; the last repeats.
    static constexpr double kBackoffSeconds[] = {1, 2, 5, 10};

    // `serviceURL` is the hosted service's base URL (http or https).
    RealtimeClient(MainQueue& queue, const std::string& serviceURL, std::string apiKey);
    ~RealtimeClient();
    RealtimeClient(const RealtimeClient&) = delete;
    RealtimeClient& operator=(const RealtimeClient&) = delete;

    // The token joins carry from now on; joined channels get it at once when it changed.
    void setAccessToken(std::optional<std::string> token);

    // A channel "realtime:<name>" following `table` in schema "public" under `filter`.
    std::unique_ptr<ChangeChannel> channel(std::string name, std::string table, std::string filter);

    // For tests: whether the socket is open, and how many channels are joined.
    bool connected() const { return connected_; }
    std::size_t joinedChannels() const;

    struct Channel;

  private:
    friend class RealtimeChannelHandle;

    void connect();
    void opened();
    void closed(const std::string& reason);
    void received(const std::string& text);
    void heartbeat();
    void join(const std::shared_ptr<Channel>& channel);
    void scheduleRejoin(const std::shared_ptr<Channel>& channel);
    void push(const std::string& topic, const std::string& event, Json payload,
              const std::optional<std::string>& joinRef);
    std::string nextRef();
    void release(const std::shared_ptr<Channel>& channel);

    MainQueue& queue_;
    std::string host_;
    std::string port_;
    std::string target_;
    bool secure_ = false;
    std::optional<std::string> accessToken_;
    std::shared_ptr<WebSocketTransport> transport_;
    std::shared_ptr<const int> transportAlive_;
    bool connected_ = false;
    int reconnectAttempts_ = 0;
    WorkItem reconnectTimer_;
    RepeatingTimer heartbeatTimer_;
    std::optional<std::string> pendingHeartbeat_;
    std::uint64_t ref_ = 0;
    std::vector<std::shared_ptr<Channel>> channels_;
    WeakOwner owner_;
};

}  // namespace talvo
