/*
 * Passes the application's calls on one channel to the RealtimeClient that runs the socket.
 * Listeners and handlers go straight into the shared channel state, where the client finds them;
 * joining and leaving go through the client. The handle may outlive its client, so the destructor,
 * subscribe() and unsubscribe() test `clientAlive_` before they touch `client_`.
 */
#include "account/RealtimeChannel.h"

#include <algorithm>

namespace talvo {

RealtimeChannelHandle::RealtimeChannelHandle(RealtimeClient& client,
                                             std::shared_ptr<RealtimeClient::Channel> channel,
                                             std::weak_ptr<const int> clientAlive)
    : client_(client), channel_(std::move(channel)), clientAlive_(std::move(clientAlive)) {}

RealtimeChannelHandle::~RealtimeChannelHandle() {
    if (!clientAlive_.expired()) {
        client_.abandon(channel_);
    }
}

Subscription RealtimeChannelHandle::onChange(ChangeKind kind, std::function<void()> handler) {
    const std::uint64_t id = channel_->nextHandler++;
    channel_->listeners[id] = {kind, std::move(handler)};
    // One binding per kind, however many listeners. It stays when they go, and one added after a
    // join reaches the service only with the next join.
    if (std::find(channel_->bindings.begin(), channel_->bindings.end(), kind) ==
        channel_->bindings.end()) {
        channel_->bindings.push_back(kind);
    }
    // Holds the channel weakly, so a subscription neither keeps it alive nor breaks by outliving
    // it.
    return Subscription([weak = std::weak_ptr(channel_), id] {
        if (auto channel = weak.lock()) {
            channel->listeners.erase(id);
        }
    });
}

Subscription RealtimeChannelHandle::onJoined(std::function<void()> handler) {
    const std::uint64_t id = channel_->nextHandler++;
    channel_->joinedHandlers[id] = std::move(handler);
    return Subscription([weak = std::weak_ptr(channel_), id] {
        if (auto channel = weak.lock()) {
            channel->joinedHandlers.erase(id);
        }
    });
}

Task<Expected<Done>> RealtimeChannelHandle::subscribe() {
    if (clientAlive_.expired()) {
        co_return fail("Realtime", 0, "The change feed is gone");
    }
    RealtimeClient& client = client_;
    std::shared_ptr<RealtimeClient::Channel> channel = channel_;
    // The awaiter is named: GCC 12 destroys a temporary in a co_await expression twice, and
    // this one holds the channel.
    auto joining =
        suspendUntil<Expected<Done>>([&client, channel](Continuation<Expected<Done>> waiter) {
            client.subscribe(channel, std::move(waiter));
        });
    Expected<Done> joined = co_await joining;
    co_return joined;
}

Task<> RealtimeChannelHandle::unsubscribe() {
    // A second call returns at once, even while the first still waits for its leave to be
    // answered.
    if (clientAlive_.expired() || !channel_->wanted) {
        co_return;
    }
    RealtimeClient& client = client_;
    std::shared_ptr<RealtimeClient::Channel> channel = channel_;
    auto leaving = suspendUntil<Done>([&client, channel](Continuation<Done> waiter) {
        client.unsubscribe(channel, std::move(waiter));
    });
    co_await leaving;
}

}  // namespace talvo
