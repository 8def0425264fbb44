#include "account/RealtimeClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <thread>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Realtime");

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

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

}  // namespace

// What the socket thread reports; each call happens on that thread.
struct TransportEvents {
    std::function<void()> opened;
    std::function<void(std::string)> message;
    std::function<void(std::string)> closed;
};

// One WebSocket on a thread of its own: connects, reads until the socket ends, writes queued
// frames one at a time. Every handler runs on that thread, so it needs no lock of its own.
class WebSocketTransport {
  public:
    virtual ~WebSocketTransport() = default;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
};

namespace {

template <bool Secure>
class BeastTransport final : public WebSocketTransport {
    using Stream =
        std::conditional_t<Secure, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                           websocket::stream<beast::tcp_stream>>;

  public:
    BeastTransport(std::string host, std::string port, std::string target, TransportEvents events)
        : host_(std::move(host)),
          port_(std::move(port)),
          target_(std::move(target)),
          events_(std::move(events)),
          tls_(net::ssl::context::tls_client),
          ws_(makeStream()) {
        net::post(io_, [this] { start(); });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~BeastTransport() override {
        io_.stop();
        thread_.join();
    }

    void send(std::string text) override {
        net::post(io_, [this, text = std::move(text)]() mutable {
            outbox_.push_back(std::move(text));
            if (outbox_.size() == 1 && open_) {
                writeNext();
            }
        });
    }
    void close() override {
        net::post(io_, [this] {
            if (open_) {
                ws_.async_close(websocket::close_code::normal,
                                [this](beast::error_code) { finish("closed by the client"); });
            } else {
                finish("closed by the client");
            }
        });
    }

  private:
    Stream makeStream() {
        if constexpr (Secure) {
            tls_.set_default_verify_paths();
            tls_.set_verify_mode(net::ssl::verify_peer);
            return Stream(io_, tls_);
        } else {
            return Stream(io_);
        }
    }

    void start() {
        resolver_.async_resolve(host_, port_, [this](beast::error_code error, auto results) {
            if (error) {
                return finish(error.message());
            }
            beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
            beast::get_lowest_layer(ws_).async_connect(
                results, [this](beast::error_code connectError, auto) {
                    if (connectError) {
                        return finish(connectError.message());
                    }
                    if constexpr (Secure) {
                        SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host_.c_str());
                        ws_.next_layer().set_verify_callback(
                            net::ssl::host_name_verification(host_));
                        ws_.next_layer().async_handshake(net::ssl::stream_base::client,
                                                         [this](beast::error_code tlsError) {
                                                             if (tlsError) {
                                                                 return finish(tlsError.message());
                                                             }
                                                             upgrade();
                                                         });
                    } else {
                        upgrade();
                    }
                });
        });
    }

    void upgrade() {
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws_.async_handshake(host_ + ":" + port_, target_, [this](beast::error_code error) {
            if (error) {
                return finish(error.message());
            }
            open_ = true;
            events_.opened();
            read();
            if (!outbox_.empty()) {
                writeNext();
            }
        });
    }

    void read() {
        ws_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
            if (error) {
                return finish(error == websocket::error::closed ? "closed by the server"
                                                                : error.message());
            }
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            events_.message(std::move(text));
            read();
        });
    }

    void writeNext() {
        ws_.text(true);
        ws_.async_write(net::buffer(outbox_.front()), [this](beast::error_code error, std::size_t) {
            if (error) {
                return finish(error.message());
            }
            outbox_.pop_front();
            if (!outbox_.empty()) {
                writeNext();
            }
        });
    }

    void finish(const std::string& reason) {
        if (finished_) {
            return;
        }
        finished_ = true;
        open_ = false;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        events_.closed(reason);
    }

    const std::string host_;
    const std::string port_;
    const std::string target_;
    TransportEvents events_;
    net::io_context io_;
    net::ssl::context tls_;
    tcp::resolver resolver_{io_};
    Stream ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool open_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

struct RealtimeClient::Channel {
    enum class State { closed, joining, joined, errored, leaving };
    struct Listener {
        ChangeKind kind;
        std::function<void()> handler;
    };

    std::string topic;
    std::string table;
    std::string filter;
    State state = State::closed;
    std::string joinRef;
    std::vector<ChangeKind> bindings;   // in join order
    std::vector<long long> bindingIds;  // from the join reply, same order
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t nextListener = 0;
    std::vector<Continuation<Expected<Done>>> joinWaiters;
    std::vector<Continuation<Done>> leaveWaiters;
    std::string leaveRef;
    WorkItem pushTimeout;
    WorkItem rejoinTimer;
    int rejoinAttempts = 0;
    bool wanted = false;  // subscribed and not yet left
};

// The application's view of one channel.
class RealtimeChannelHandle final : public ChangeChannel {
  public:
    RealtimeChannelHandle(RealtimeClient& client, std::shared_ptr<RealtimeClient::Channel> channel,
                          std::weak_ptr<const int> alive)
        : client_(client), channel_(std::move(channel)), alive_(std::move(alive)) {}
    ~RealtimeChannelHandle() override {
        if (!alive_.expired() && channel_->wanted) {
            // Dropped without leaving: leave without waiting.
            channel_->wanted = false;
            client_.push(channel_->topic, "phx_leave", Json::object(), channel_->joinRef);
            client_.release(channel_);
        }
    }

    Subscription onChange(ChangeKind kind, std::function<void()> handler) override {
        const std::uint64_t id = channel_->nextListener++;
        channel_->listeners[id] = {kind, std::move(handler)};
        if (std::find(channel_->bindings.begin(), channel_->bindings.end(), kind) ==
            channel_->bindings.end()) {
            channel_->bindings.push_back(kind);
        }
        return Subscription([weak = std::weak_ptr(channel_), id] {
            if (auto channel = weak.lock()) {
                channel->listeners.erase(id);
            }
        });
    }

    Task<Expected<Done>> subscribe() override {
        if (alive_.expired()) {
            co_return fail("Realtime", 0, "The change feed is gone");
        }
        channel_->wanted = true;
        RealtimeClient& client = client_;
        std::shared_ptr<RealtimeClient::Channel> channel = channel_;
        // The awaiter is named: GCC 12 destroys a temporary in a co_await expression twice, and
        // this one holds the channel.
        auto joining =
            suspendUntil<Expected<Done>>([&client, channel](Continuation<Expected<Done>> waiter) {
                channel->joinWaiters.push_back(waiter);
                client.join(channel);
            });
        Expected<Done> joined = co_await joining;
        co_return joined;
    }

    Task<> unsubscribe() override {
        if (alive_.expired() || !channel_->wanted) {
            co_return;
        }
        channel_->wanted = false;
        RealtimeClient& client = client_;
        std::shared_ptr<RealtimeClient::Channel> channel = channel_;
        auto leaving = suspendUntil<Done>([&client, channel](Continuation<Done> waiter) {
            channel->rejoinTimer.cancel();
            if (channel->state != RealtimeClient::Channel::State::joined || !client.connected_) {
                client.release(channel);
                waiter.resume(Done{});
                return;
            }
            channel->leaveWaiters.push_back(waiter);
            channel->state = RealtimeClient::Channel::State::leaving;
            channel->leaveRef = client.nextRef();
            Json frame = {{"topic", channel->topic},
                          {"event", "phx_leave"},
                          {"payload", Json::object()},
                          {"ref", channel->leaveRef},
                          {"join_ref", channel->joinRef}};
            client.transport_->send(frame.dump());
            // Done on the reply, or when none comes in time.
            channel->pushTimeout = client.queue_.postAfter(
                RealtimeClient::kPushTimeoutSeconds,
                client.owner_.bind([&client, channel] { client.release(channel); }));
        });
        co_await leaving;
    }

  private:
    RealtimeClient& client_;
    std::shared_ptr<RealtimeClient::Channel> channel_;
    std::weak_ptr<const int> alive_;
};

RealtimeClient::RealtimeClient(MainQueue& queue, const std::string& serviceURL, std::string apiKey)
    : queue_(queue) {
    secure_ = serviceURL.rfind("https://", 0) == 0;
    std::string rest = serviceURL.substr(serviceURL.find("://") + 3);
    const std::string authority = rest.substr(0, rest.find('/'));
    const std::string base = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/'));
    const std::size_t colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string::npos && authority.find(']', colon) == std::string::npos;
    host_ = hasPort ? authority.substr(0, colon) : authority;
    if (!host_.empty() && host_.front() == '[') {
        host_ = host_.substr(1, host_.size() - 2);
    }
    port_ = hasPort ? authority.substr(colon + 1) : (secure_ ? "443" : "80");
    std::string trimmedBase = base;
    while (!trimmedBase.empty() && trimmedBase.back() == '/') {
        trimmedBase.pop_back();
    }
    target_ = trimmedBase + "/realtime/v1/websocket?apikey=" + apiKey + "&vsn=1.0.0";
}

RealtimeClient::~RealtimeClient() {
    transport_.reset();
}

std::size_t RealtimeClient::joinedChannels() const {
    return static_cast<std::size_t>(std::count_if(
        channels_.begin(), channels_.end(),
        [](const auto& channel) { return channel->state == Channel::State::joined; }));
}

std::unique_ptr<ChangeChannel> RealtimeClient::channel(std::string name, std::string table,
                                                       std::string filter) {
    auto channel = std::make_shared<Channel>();
    channel->topic = "realtime:" + name;
    channel->table = std::move(table);
    channel->filter = std::move(filter);
    return std::make_unique<RealtimeChannelHandle>(*this, channel, owner_.token());
}

std::string RealtimeClient::nextRef() {
    return std::to_string(++ref_);
}

void RealtimeClient::setAccessToken(std::optional<std::string> token) {
    if (token == accessToken_) {
        return;
    }
    accessToken_ = std::move(token);
    if (!accessToken_) {
        return;
    }
    for (const auto& channel : channels_) {
        if (channel->state == Channel::State::joined) {
            push(channel->topic, "access_token", Json{{"access_token", *accessToken_}},
                 channel->joinRef);
        }
    }
}

void RealtimeClient::push(const std::string& topic, const std::string& event, Json payload,
                          const std::optional<std::string>& joinRef) {
    if (!transport_ || !connected_) {
        return;
    }
    Json frame = {
        {"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", nextRef()}};
    if (joinRef) {
        frame["join_ref"] = *joinRef;
    }
    transport_->send(frame.dump());
}

void RealtimeClient::connect() {
    if (transport_) {
        return;
    }
    // Events of a transport that has since been replaced are dropped.
    transportAlive_ = std::make_shared<const int>(0);
    const auto onMain = [this,
                         current = std::weak_ptr(transportAlive_)](std::function<void()> work) {
        queue_.post(owner_.bind([current, work = std::move(work)] {
            if (!current.expired()) {
                work();
            }
        }));
    };
    TransportEvents events{
        [onMain, this] { onMain([this] { opened(); }); },
        [onMain, this](std::string text) {
            onMain([this, text = std::move(text)] { received(text); });
        },
        [onMain, this](std::string reason) {
            onMain([this, reason = std::move(reason)] { closed(reason); });
        },
    };
    kLog.debug("connecting to %{public}s:%{public}s", host_, port_);
    if (secure_) {
        transport_ =
            std::make_shared<BeastTransport<true>>(host_, port_, target_, std::move(events));
    } else {
        transport_ =
            std::make_shared<BeastTransport<false>>(host_, port_, target_, std::move(events));
    }
}

void RealtimeClient::opened() {
    connected_ = true;
    reconnectAttempts_ = 0;
    pendingHeartbeat_.reset();
    kLog.info("change feed connected");
    heartbeatTimer_ =
        queue_.scheduleRepeating(kHeartbeatSeconds, owner_.bind([this] { heartbeat(); }));
    for (const auto& channel : std::vector(channels_)) {
        if (channel->wanted && channel->state != Channel::State::joined) {
            join(channel);
        }
    }
}

void RealtimeClient::closed(const std::string& reason) {
    const bool wasConnected = connected_;
    connected_ = false;
    heartbeatTimer_.invalidate();
    pendingHeartbeat_.reset();
    transport_.reset();
    transportAlive_.reset();
    kLog.notice("change feed disconnected: %{public}s", reason);
    bool anyWanted = false;
    for (const auto& channel : std::vector(channels_)) {
        channel->pushTimeout.cancel();
        if (channel->state == Channel::State::leaving) {
            release(channel);
            continue;
        }
        if (channel->state == Channel::State::joining && !channel->joinWaiters.empty()) {
            for (const auto& waiter : std::exchange(channel->joinWaiters, {})) {
                waiter.resume(fail("Realtime", 0, "The change feed could not connect: " + reason));
            }
            channel->wanted = false;
            channel->state = Channel::State::closed;
            continue;
        }
        channel->state = Channel::State::errored;
        anyWanted = anyWanted || channel->wanted;
    }
    std::erase_if(channels_, [](const auto& channel) { return !channel->wanted; });
    if (!anyWanted) {
        return;
    }
    const double delay = kBackoffSeconds[std::min<std::size_t>(
        static_cast<std::size_t>(wasConnected ? 0 : reconnectAttempts_),
        std::size(kBackoffSeconds) - 1)];
    reconnectAttempts_ = wasConnected ? 1 : reconnectAttempts_ + 1;
    reconnectTimer_ = queue_.postAfter(delay, owner_.bind([this] { connect(); }));
}

void RealtimeClient::heartbeat() {
    if (!connected_) {
        return;
    }
    if (pendingHeartbeat_) {
        // The last one went unanswered: the connection is dead even if the socket is not.
        kLog.notice("heartbeat timeout — reconnecting");
        transport_->close();
        return;
    }
    pendingHeartbeat_ = nextRef();
    Json frame = {{"topic", "phoenix"},
                  {"event", "heartbeat"},
                  {"payload", Json::object()},
                  {"ref", *pendingHeartbeat_}};
    transport_->send(frame.dump());
}

void RealtimeClient::join(const std::shared_ptr<Channel>& channel) {
    if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) {
        channels_.push_back(channel);
    }
    channel->state = Channel::State::joining;
    if (!connected_) {
        connect();
        return;  // joined when the socket opens
    }
    Json changes = Json::array();
    for (ChangeKind kind : channel->bindings) {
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
    channel->joinRef = nextRef();
    Json frame = {{"topic", channel->topic},
                  {"event", "phx_join"},
                  {"payload", payload},
                  {"ref", channel->joinRef},
                  {"join_ref", channel->joinRef}};
    transport_->send(frame.dump());
    channel->pushTimeout.cancel();
    channel->pushTimeout =
        queue_.postAfter(kPushTimeoutSeconds, owner_.bind([this, weak = std::weak_ptr(channel)] {
            auto timedOut = weak.lock();
            if (!timedOut || timedOut->state != Channel::State::joining) {
                return;
            }
            if (!timedOut->joinWaiters.empty()) {
                for (const auto& waiter : std::exchange(timedOut->joinWaiters, {})) {
                    waiter.resume(fail("Realtime", 0, "The change feed did not answer the join"));
                }
                timedOut->wanted = false;
                release(timedOut);
                return;
            }
            scheduleRejoin(timedOut);
        }));
}

void RealtimeClient::scheduleRejoin(const std::shared_ptr<Channel>& channel) {
    channel->state = Channel::State::errored;
    const double delay = kBackoffSeconds[std::min<std::size_t>(
        static_cast<std::size_t>(channel->rejoinAttempts), std::size(kBackoffSeconds) - 1)];
    ++channel->rejoinAttempts;
    channel->rejoinTimer =
        queue_.postAfter(delay, owner_.bind([this, weak = std::weak_ptr(channel)] {
            auto due = weak.lock();
            if (due && due->wanted && due->state == Channel::State::errored && connected_) {
                join(due);
            }
        }));
}

void RealtimeClient::release(const std::shared_ptr<Channel>& channel) {
    channel->pushTimeout.cancel();
    channel->rejoinTimer.cancel();
    channel->state = Channel::State::closed;
    std::erase(channels_, channel);
    for (const auto& waiter : std::exchange(channel->leaveWaiters, {})) {
        waiter.resume(Done{});
    }
    if (channels_.empty() && transport_) {
        // No channel left to serve: close the socket rather than keep it alive for nothing.
        transport_->close();
    }
}

void RealtimeClient::received(const std::string& text) {
    const Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("event") || !message["event"].is_string()) {
        return;
    }
    const std::string event = message["event"];
    const std::string topic = message.value("topic", "");
    const std::string ref = message.contains("ref") && message["ref"].is_string()
                                ? message["ref"].get<std::string>()
                                : "";
    const Json payload = message.value("payload", Json::object());
    if (topic == "phoenix") {
        if (event == "phx_reply" && pendingHeartbeat_ == ref) {
            pendingHeartbeat_.reset();
        }
        return;
    }
    const auto found = std::find_if(channels_.begin(), channels_.end(),
                                    [&](const auto& channel) { return channel->topic == topic; });
    if (found == channels_.end()) {
        return;
    }
    const std::shared_ptr<Channel> channel = *found;
    if (event == "phx_reply" && channel->state == Channel::State::joining &&
        ref == channel->joinRef) {
        channel->pushTimeout.cancel();
        const bool ok = payload.value("status", "") == "ok";
        std::vector<long long> ids;
        if (ok) {
            const Json bound =
                payload.value("response", Json::object()).value("postgres_changes", Json::array());
            for (const Json& entry : bound) {
                ids.push_back(entry.value("id", 0LL));
            }
        }
        if (ok && ids.size() == channel->bindings.size()) {
            channel->state = Channel::State::joined;
            channel->bindingIds = std::move(ids);
            channel->rejoinAttempts = 0;
            for (const auto& waiter : std::exchange(channel->joinWaiters, {})) {
                waiter.resume(Done{});
            }
            return;
        }
        const std::string reason =
            ok ? "mismatch between server and client bindings for postgres changes"
               : payload.value("response", Json::object()).value("reason", "join refused");
        if (!channel->joinWaiters.empty()) {
            for (const auto& waiter : std::exchange(channel->joinWaiters, {})) {
                waiter.resume(fail("Realtime", 0, reason));
            }
            channel->wanted = false;
            release(channel);
        } else {
            kLog.error("rejoin of %{public}s failed: %{public}s", topic, reason);
            scheduleRejoin(channel);
        }
        return;
    }
    if (event == "phx_reply" && channel->state == Channel::State::leaving &&
        ref == channel->leaveRef) {
        release(channel);
        return;
    }
    if ((event == "phx_close" || event == "phx_error") && ref == channel->joinRef) {
        if (event == "phx_error" && channel->wanted) {
            scheduleRejoin(channel);
        } else if (event == "phx_close" && channel->state != Channel::State::leaving) {
            kLog.notice("channel %{public}s closed by the service", topic);
            channel->wanted = false;
            release(channel);
        }
        return;
    }
    if (event == "postgres_changes" && channel->state == Channel::State::joined) {
        const Json data = payload.value("data", Json::object());
        const std::string type = data.value("type", "");
        const Json ids = payload.value("ids", Json::array());
        for (const auto& [id, listener] : std::map(channel->listeners)) {
            const auto index = static_cast<std::size_t>(
                std::find(channel->bindings.begin(), channel->bindings.end(), listener.kind) -
                channel->bindings.begin());
            const bool matchesBinding =
                index < channel->bindingIds.size() &&
                std::find(ids.begin(), ids.end(), Json(channel->bindingIds[index])) != ids.end();
            if (matchesBinding && changeKindName(listener.kind) == type &&
                channel->listeners.contains(id)) {
                listener.handler();
            }
        }
    }
}

}  // namespace talvo
