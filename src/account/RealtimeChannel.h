#pragma once

// The inside of RealtimeClient's channels: their state, and the handle the application holds.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/RealtimeClient.h"

namespace talvo {

struct RealtimeClient::Channel {
    enum class State {
        closed,   // not wanted, or left
        joining,  // a join is on its way, or waits for the socket to open
        joined,
        errored,  // wanted but not joined: a rejoin is due (or the socket's reconnect)
        leaving,  // a leave is on its way
    };
    struct Listener {
        ChangeKind kind;
        std::function<void()> handler;
    };

    std::string topic;
    std::string table;
    std::string filter;
    State state = State::closed;
    bool wanted = false;                   // subscribed and not unsubscribed since
    bool flowing = false;                  // the service said changes flow, since the latest join
    std::vector<ChangeKind> bindings;      // in the order they were first listened for
    std::vector<ChangeKind> sentBindings;  // those of the latest join, in its order
    std::vector<long long> bindingIds;     // the service's ids of `sentBindings`
    std::map<std::uint64_t, Listener> listeners;
    std::map<std::uint64_t, std::function<void()>> joinedHandlers;
    std::uint64_t nextHandler = 0;
    std::string joinRef;
    std::optional<std::string> joinToken;  // what the latest join or token push carried
    std::string leaveRef;
    // Subscribers waiting for the first attempt's outcome.
    std::vector<Continuation<Expected<Done>>> joinWaiters;
    std::vector<Continuation<Done>> leaveWaiters;
    WorkItem pushTimeout;
    WorkItem rejoinTimer;
    int rejoinAttempts = 0;
};

// The application's view of one channel. Dropping it without unsubscribing leaves without
// waiting for the service.
class RealtimeChannelHandle final : public ChangeChannel {
  public:
    RealtimeChannelHandle(RealtimeClient& client, std::shared_ptr<RealtimeClient::Channel> channel,
                          std::weak_ptr<const int> clientAlive);
    ~RealtimeChannelHandle() override;
    RealtimeChannelHandle(const RealtimeChannelHandle&) = delete;
    RealtimeChannelHandle& operator=(const RealtimeChannelHandle&) = delete;

    Subscription onChange(ChangeKind kind, std::function<void()> handler) override;
    Subscription onJoined(std::function<void()> handler) override;
    Task<Expected<Done>> subscribe() override;
    Task<> unsubscribe() override;

  private:
    RealtimeClient& client_;
    std::shared_ptr<RealtimeClient::Channel> channel_;
    std::weak_ptr<const int> clientAlive_;
};

}  // namespace talvo
