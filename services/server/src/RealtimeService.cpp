#include "RealtimeService.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "Jwt.h"
#include "Text.h"

namespace talvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

struct Binding {
    json requested;     // echoed back exactly as sent
    std::string event;  // INSERT, UPDATE, DELETE or *
    std::string schema;
    std::string table;
    std::optional<std::pair<std::string, std::string>> filter;  // column, value (eq only)
    long long id = 0;
};

struct Channel {
    std::string joinRef;
    std::string name;
    std::optional<Caller> caller;  // none: anonymous, sees nothing
    long long tokenExpiry = 0;
    std::vector<Binding> bindings;
};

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
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", buffer, static_cast<int>(millis));
    return out;
}

const json kColumns = json::array({{{"name", "id"}, {"type", "uuid"}},
                                   {{"name", "user_id"}, {"type", "uuid"}},
                                   {{"name", "name"}, {"type", "text"}},
                                   {{"name", "prompt"}, {"type", "text"}},
                                   {{"name", "letter"}, {"type", "text"}},
                                   {{"name", "sort_order"}, {"type", "int4"}}});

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

}  // namespace

class Session;

struct RealtimeService::Impl : std::enable_shared_from_this<RealtimeService::Impl> {
    const AuthService& auth;
    std::string publishableKey;
    double idleSeconds;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::set<std::shared_ptr<Session>> sessions;  // io thread only
    bool heartbeatsMuted = false;                 // io thread only

    Impl(const AuthService& a, std::string key, double idle)
        : auth(a), publishableKey(std::move(key)), idleSeconds(idle) {}
};

// Phoenix's wire formats: 1.0.0 sends each message as an object, 2.0.0 as the array
// [join_ref, ref, topic, event, payload]. Clients name theirs in the "vsn" query parameter.
enum class Wire { objects, arrays };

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
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return Wire::objects;
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(RealtimeService::Impl& service, tcp::socket socket, Wire wire)
        : service_(service), ws_(std::move(socket)), idle_(service.io), wire_(wire) {}

    void start(HttpServer::UpgradeRequest request) {
        auto self = shared_from_this();
        ws_.async_accept(request, [self](beast::error_code error) {
            if (error) {
                self->close();
                return;
            }
            self->touch();
            self->read();
        });
    }

    void close() {
        idle_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        service_.sessions.erase(shared_from_this());
    }

    void crash() {
        for (const auto& [topic, channel] : channels_) {
            send(topic, "phx_error", json::object(), channel.joinRef);
        }
        channels_.clear();
    }

    void deliver(const RowChange& change) {
        for (auto& [topic, channel] : channels_) {
            if (!channel.caller || lowercase(channel.caller->userId) != lowercase(change.ownerId)) {
                continue;
            }
            if (channel.tokenExpiry <= service_.auth.now()) {
                expire(topic, channel);
                return;  // `channels_` changed; the next change will see the rest
            }
            const json& row = change.type == "DELETE" ? change.row : change.record;
            json ids = json::array();
            for (const Binding& binding : channel.bindings) {
                const bool event = binding.event == "*" || binding.event == change.type;
                const bool schema = binding.schema == "*" || binding.schema == "public";
                const bool table =
                    binding.table.empty() || binding.table == "*" || binding.table == "commands";
                if (event && schema && table && filterMatches(binding, row)) {
                    ids.push_back(binding.id);
                }
            }
            if (ids.empty()) {
                continue;
            }
            json data = {{"schema", "public"},
                         {"table", "commands"},
                         {"commit_timestamp", commitTimestamp()},
                         {"type", change.type},
                         {"columns", kColumns}};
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

  private:
    void touch() {
        idle_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(service_.idleSeconds)));
        auto self = shared_from_this();
        idle_.async_wait([self](beast::error_code error) {
            if (!error) {
                self->close();  // nothing heard for too long
            }
        });
    }

    void read() {
        auto self = shared_from_this();
        ws_.async_read(buffer_, [self](beast::error_code error, std::size_t) {
            if (error) {
                self->close();
                return;
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->touch();
            self->handle(json::parse(text, nullptr, false));
            self->read();
        });
    }

    void send(const std::string& topic, const std::string& event, const json& payload,
              const json& ref) {
        if (wire_ == Wire::arrays) {
            // Messages on a joined channel name the join they belong to.
            const auto channel = channels_.find(topic);
            const json joinRef =
                channel == channels_.end() ? json() : json(channel->second.joinRef);
            outbox_.push_back(json::array({joinRef, ref, topic, event, payload}).dump());
        } else {
            outbox_.push_back(json{
                {"topic", topic},
                {"event", event},
                {"payload", payload},
                {"ref", ref}}.dump());
        }
        if (outbox_.size() == 1) {
            write();
        }
    }

    void write() {
        auto self = shared_from_this();
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self](beast::error_code error, std::size_t) {
                            if (error) {
                                self->close();
                                return;
                            }
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) {
                                self->write();
                            }
                        });
    }

    void reply(const std::string& topic, const json& ref, const std::string& status,
               const json& response) {
        send(topic, "phx_reply", {{"status", status}, {"response", response}}, ref);
    }

    void expire(const std::string& topic, const Channel& channel) {
        const long long ago = service_.auth.now() - channel.tokenExpiry;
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
        std::vector<std::string> stale;
        for (const auto& [topic, channel] : channels_) {
            if (channel.tokenExpiry <= service_.auth.now()) {
                stale.push_back(topic);
            }
        }
        for (const std::string& topic : stale) {
            expire(topic, channels_.at(topic));
        }
    }

    // Checks a channel token; the error reason when it is refused.
    std::optional<std::string> acceptToken(const json& token, Channel& channel) {
        if (!token.is_string() || token.get<std::string>().rfind("sb_", 0) == 0) {
            channel.caller.reset();
            channel.tokenExpiry = std::numeric_limits<long long>::max();
            return std::nullopt;
        }
        Request request;
        request.headers["authorization"] = "Bearer " + token.get<std::string>();
        if (auto caller = service_.auth.authenticate(request)) {
            channel.caller = caller;
            channel.tokenExpiry = caller->claims["exp"].get<long long>();
            return std::nullopt;
        }
        const std::string why = service_.auth.rejection(request);
        if (why == "expired") {
            return "InvalidJWTToken: Token has expired";
        }
        return "MalformedJWT: The token provided is not a valid JWT";
    }

    void handle(const json& received) {
        json message = received;
        if (wire_ == Wire::arrays && received.is_array() && received.size() == 5) {
            message = {{"join_ref", received[0]},
                       {"ref", received[1]},
                       {"topic", received[2]},
                       {"event", received[3]},
                       {"payload", received[4]}};
        }
        if (!message.is_object() || !message["topic"].is_string() ||
            !message["event"].is_string()) {
            return;
        }
        const std::string topic = message["topic"];
        const std::string event = message["event"];
        const json ref = message.value("ref", json());
        const json payload = message.value("payload", json::object());
        if (topic == "phoenix" && event == "heartbeat") {
            // Heartbeats come every 25 s or so: a channel whose token ran out is closed here.
            expireStaleChannels();
            if (!service_.heartbeatsMuted) {
                reply(topic, ref, "ok", json::object());
            }
            return;
        }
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
            reply(topic, ref, "ok", json::object());
            send(topic, "phx_close", json::object(), channel.joinRef);
            channels_.erase(found);
        } else if (event == "access_token") {
            const json token = payload.value("access_token", json());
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
            subscribed(topic, channel);
        }
    }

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

    void join(const std::string& topic, const json& ref, const json& payload) {
        if (topic.rfind("realtime:", 0) != 0) {
            reply(topic, ref, "error", {{"reason", "unmatched topic"}});
            return;
        }
        Channel channel;
        channel.name = topic.substr(9);
        channel.joinRef = ref.is_string() ? ref.get<std::string>() : ref.dump();
        if (channel.name.empty()) {
            reply(topic, ref, "error",
                  {{"reason", "TopicNameRequired: You must provide a topic name"}});
            return;
        }
        if (auto old = channels_.find(topic); old != channels_.end()) {
            send(topic, "phx_close", json::object(), old->second.joinRef);
            channels_.erase(old);
        }
        json token = payload.value("access_token", json());
        if (token.is_null()) {
            token = payload.value("user_token", json());
        }
        if (auto refused = acceptToken(token, channel)) {
            reply(topic, ref, "error", {{"reason", *refused}});
            return;
        }
        json echoed = json::array();
        std::optional<std::string> filterError;
        const json config = payload.value("config", json::object());
        for (const json& entry : config.value("postgres_changes", json::array())) {
            Binding binding;
            binding.requested = entry;
            const std::string event = uppercase(entry.value("event", "*"));
            binding.event =
                event == "INSERT" || event == "UPDATE" || event == "DELETE" ? event : "*";
            binding.schema = entry.value("schema", "*");
            binding.table = entry.value("table", "");
            if (entry.contains("filter") && entry["filter"].is_string()) {
                const std::string filter = entry["filter"];
                const std::size_t equals = filter.find('=');
                const std::string rest =
                    equals == std::string::npos ? "" : filter.substr(equals + 1);
                if (equals == std::string::npos || rest.rfind("eq.", 0) != 0) {
                    filterError = "Error parsing `filter` params: " + filter;
                } else {
                    binding.filter = std::make_pair(filter.substr(0, equals), rest.substr(3));
                }
            }
            binding.id = bindingId(binding);
            json reply = entry;
            reply["id"] = binding.id;
            echoed.push_back(reply);
            channel.bindings.push_back(std::move(binding));
        }
        // Stored first: the reply names the join it answers.
        auto& stored = channels_[topic] = std::move(channel);
        reply(topic, ref, "ok", {{"postgres_changes", echoed}});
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

    RealtimeService::Impl& service_;
    websocket::stream<tcp::socket> ws_;
    asio::steady_timer idle_;
    Wire wire_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    std::map<std::string, Channel> channels_;
};

RealtimeService::RealtimeService(const AuthService& auth, std::string publishableKey,
                                 double idleSeconds)
    : impl_(std::make_shared<Impl>(auth, std::move(publishableKey), idleSeconds)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RealtimeService::~RealtimeService() {
    stop();
}

void RealtimeService::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        auto sessions = impl->sessions;
        for (const auto& session : sessions) {
            session->close();
        }
        impl->work.reset();
    });
    impl_->thread.join();
}

HttpServer::Upgrades RealtimeService::upgrades() {
    std::weak_ptr<Impl> weak = impl_;
    HttpServer::Upgrades upgrades;
    upgrades.check = [weak](const Request& request) -> std::optional<Response> {
        auto impl = weak.lock();
        if (!impl || request.path != "/realtime/v1/websocket") {
            return Response{404, "application/json", R"({"error":"Not found"})"};
        }
        std::string key = request.header("x-api-key");
        if (key.empty()) {
            key = request.queryValue("apikey");
        }
        if (key.empty()) {
            return Response{401, "application/json", R"({"error":"API key is missing"})"};
        }
        if (key != impl->publishableKey) {
            return Response{401, "application/json", R"({"message":"Invalid API key"})"};
        }
        return std::nullopt;
    };
    upgrades.adopt = [weak](int descriptor, HttpServer::UpgradeRequest request) {
        auto impl = weak.lock();
        if (!impl) {
            ::close(descriptor);
            return;
        }
        asio::post(impl->io, [impl, descriptor, request = std::move(request)]() mutable {
            tcp::socket socket(impl->io);
            beast::error_code error;
            socket.assign(tcp::v4(), descriptor, error);
            if (error) {
                ::close(descriptor);
                return;
            }
            const Wire wire = wireOf(std::string_view(request.target()));
            auto session = std::make_shared<Session>(*impl, std::move(socket), wire);
            impl->sessions.insert(session);
            session->start(std::move(request));
        });
    };
    return upgrades;
}

void RealtimeService::dropSockets() {
    asio::post(impl_->io, [impl = impl_] {
        auto sessions = impl->sessions;
        for (const auto& session : sessions) {
            session->close();
        }
    });
}

void RealtimeService::muteHeartbeats(bool muted) {
    asio::post(impl_->io, [impl = impl_, muted] { impl->heartbeatsMuted = muted; });
}

void RealtimeService::crashChannels() {
    asio::post(impl_->io, [impl = impl_] {
        for (const auto& session : impl->sessions) {
            session->crash();
        }
    });
}

void RealtimeService::publish(const RowChange& change) {
    asio::post(impl_->io, [impl = impl_, change] {
        auto sessions = impl->sessions;
        for (const auto& session : sessions) {
            session->deliver(change);
        }
    });
}

}  // namespace talvo::server
