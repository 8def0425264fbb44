/*
 * Serves WebSocket sessions for the change feed from one io_context, run by one thread. The hooks
 * from upgrades() vet a request and hand its descriptor over; from then on a session reads text,
 * passes it to its FeedChannels and queues the frames they emit for writing. Publishing, the test
 * faults and stopping are posted to the same thread, so the session set and the mute flag need no
 * lock. A session stays alive while the set or a pending handler holds a pointer to it.
 */
#include "RealtimeService.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <set>
#include <thread>

#include "FeedChannels.h"

namespace talvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

class Session;

struct RealtimeService::Impl : std::enable_shared_from_this<RealtimeService::Impl> {
    const AuthService& auth;
    std::string publishableKey;
    double idleSeconds;
    asio::io_context io;
    // Keeps io.run() from returning while no socket or timer is pending; stop() resets it to let
    // the thread finish.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::set<std::shared_ptr<Session>> sessions;  // io thread only
    bool heartbeatsMuted = false;                 // io thread only

    Impl(const AuthService& a, std::string key, double idle)
        : auth(a), publishableKey(std::move(key)), idleSeconds(idle) {}
};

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

    // May run twice for one session, as closing the socket makes a pending read fail and its
    // handler call this again; the second cancel, close and erase then find nothing to do. Callers
    // hold a shared pointer, so the erase can't destroy the session under them.
    void close() {
        idle_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
        service_.sessions.erase(shared_from_this());
    }

    void crash() { channels_.crash(); }
    void deliver(const RowChange& change) { channels_.deliver(change); }

  private:
    void touch() {
        // Setting a new expiry cancels the wait begun by the previous touch(), whose handler then
        // gets an error and does nothing. An idleSeconds of 1.5 becomes 1500 ms from the latest
        // message.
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
            // The buffer must be emptied, since the next async_read appends to what it holds.
            self->buffer_.consume(self->buffer_.size());
            self->touch();
            self->channels_.receive(text, !self->service_.heartbeatsMuted);
            self->read();
        });
    }

    // Needs a frame in the outbox and no write in flight, because a WebSocket stream allows one
    // async_write at a time.
    void write() {
        auto self = shared_from_this();
        ws_.text(true);
        ws_.async_write(asio::buffer(outbox_.front()),
                        [self](beast::error_code error, std::size_t) {
                            if (error) {
                                self->close();
                                return;
                            }
                            // The frame had to stay in the deque until now, as the write used its
                            // memory; push_back on a deque leaves references to elements valid.
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) {
                                self->write();
                            }
                        });
    }

    RealtimeService::Impl& service_;
    websocket::stream<tcp::socket> ws_;
    asio::steady_timer idle_;
    Wire wire_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    FeedChannels channels_{service_.auth, wire_, [this](std::string frame) {
                               outbox_.push_back(std::move(frame));
                               // A size of one means nothing was being sent. With frames A and B
                               // queued in a row, A starts write() and B just waits until A's
                               // handler pops A and writes B.
                               if (outbox_.size() == 1) {
                                   write();
                               }
                           }};
};

RealtimeService::RealtimeService(const AuthService& auth, std::string publishableKey,
                                 double idleSeconds)
    : impl_(std::make_shared<Impl>(auth, std::move(publishableKey), idleSeconds)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RealtimeService::~RealtimeService() {
    stop();
}

// Must not be called from the io thread, which can't join itself. A second call, such as the
// destructor's, finds the thread no longer joinable and returns.
void RealtimeService::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        // Iterates a copy, since close() erases from the set.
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
            // The descriptor belongs to this handler until the socket takes it, so it is closed by
            // hand on failure.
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
    // Captures the change by value, as the caller's reference may be gone when the handler runs.
    asio::post(impl_->io, [impl = impl_, change] {
        auto sessions = impl->sessions;
        for (const auto& session : sessions) {
            session->deliver(change);
        }
    });
}

}  // namespace talvo::server
