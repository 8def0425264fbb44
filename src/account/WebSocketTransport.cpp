/*
 * Runs one WebSocket connection, plain or over TLS, on a private thread whose io_context executes
 * the handlers. Connecting is a chain in which each finished step starts the next: name lookup,
 * TCP connect, TLS handshake when secure, then the WebSocket upgrade. From then on one read is
 * kept pending while outgoing frames leave one at a time from a queue. Callers reach the state
 * only by posting to the io_context, and a failed step or a requested close ends in finish(),
 * which reports the end a single time.
 */
#include "account/WebSocketTransport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <thread>

namespace talvo {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

// Every handler runs on the transport's thread, so its state needs no lock.
template <bool Secure>
class BeastTransport final : public WebSocketTransport {
    using Stream =
        std::conditional_t<Secure, websocket::stream<beast::ssl_stream<beast::tcp_stream>>,
                           websocket::stream<beast::tcp_stream>>;

  public:
    // start() is posted before the thread runs, because io_context::run() returns at once when it
    // has no work. The thread starts in the body, when the members its handlers use are all built.
    BeastTransport(const ServiceURL& service, std::string target, TransportEvents events)
        : host_(service.host),
          port_(service.port),
          target_(std::move(target)),
          events_(std::move(events)),
          tls_(net::ssl::context::tls_client),
          ws_(makeStream()) {
        net::post(io_, [this] { start(); });
        thread_ = std::thread([this] { io_.run(); });
    }
    // The join makes sure that no handler still uses this object or calls events_ afterwards. A
    // thread cannot join itself, so an event callback must not destroy the transport.
    ~BeastTransport() override {
        io_.stop();
        thread_.join();
    }

    void send(std::string text) override {
        net::post(io_, [this, text = std::move(text)]() mutable {
            if (closing_ || finished_) {
                return;
            }
            outbox_.push_back(std::move(text));
            // A frame stays in outbox_ until it is written, so a size of 1 after the push means
            // that no write is under way; with 2 or more, the running write's handler goes on to
            // this one. Beast allows one pending write per stream.
            if (outbox_.size() == 1 && open_) {
                writeNext();
            }
        });
    }
    void close() override {
        net::post(io_, [this] {
            if (closing_ || finished_) {
                return;
            }
            closing_ = true;
            // Before the upgrade is through there is no WebSocket to close in order: the attempt
            // ends at once and waiting frames go unsent.
            if (!open_) {
                finish("closed by the client");
            } else if (outbox_.empty()) {
                closeNow();
            }  // else once the last queued frame is written
        });
    }

  private:
    // Uses io_ and tls_, so both must stay declared before ws_, whose initializer calls this.
    Stream makeStream() {
        if constexpr (Secure) {
            tls_.set_default_verify_paths();
            tls_.set_verify_mode(net::ssl::verify_peer);
            return Stream(io_, tls_);
        } else {
            return Stream(io_);
        }
    }

    bool hostIsAddress() const {
        beast::error_code error;
        net::ip::make_address(host_, error);
        return !error;
    }

    void start() {
        if (finished_) {
            return;
        }
        resolver_.async_resolve(host_, port_, [this](beast::error_code error, auto results) {
            if (finished_) {
                return;
            }
            if (error) {
                return finish(error.message());
            }
            // One 10-second deadline covers the TCP connect and the TLS handshake together, until
            // upgrade() lifts it; the name lookup before it is not counted.
            beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
            beast::get_lowest_layer(ws_).async_connect(
                results, [this](beast::error_code connectError, auto) {
                    if (finished_) {
                        return;
                    }
                    if (connectError) {
                        return finish(connectError.message());
                    }
                    if constexpr (Secure) {
                        secureThenUpgrade();
                    } else {
                        upgrade();
                    }
                });
        });
    }

    void secureThenUpgrade() {
        // Server names are for host names only; an address is checked against the certificate
        // all the same.
        if (!hostIsAddress()) {
            SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host_.c_str());
        }
        // A trusted chain alone would also admit a valid certificate issued for another host; this
        // requires it to name host_.
        ws_.next_layer().set_verify_callback(net::ssl::host_name_verification(host_));
        ws_.next_layer().async_handshake(net::ssl::stream_base::client,
                                         [this](beast::error_code error) {
                                             if (finished_) {
                                                 return;
                                             }
                                             if (error) {
                                                 return finish(error.message());
                                             }
                                             upgrade();
                                         });
    }

    void upgrade() {
        // The TCP deadline would otherwise expire on the open socket. The WebSocket layer's own
        // timeouts take over, and they limit the closing handshake too, so a silent server cannot
        // hold up closeNow() for ever.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        // Brackets keep an IPv6 address's colons apart from the port: host a:b with port 80
        // becomes [a:b]:80.
        const std::string shownHost =
            host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
        ws_.async_handshake(shownHost + ":" + port_, target_, [this](beast::error_code error) {
            if (finished_) {
                return;
            }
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
            if (finished_) {
                return;
            }
            if (error) {
                return finish(error == websocket::error::closed ? "closed by the server"
                                                                : error.message());
            }
            std::string text = beast::buffers_to_string(buffer_.data());
            // async_read appends to the buffer; without this the next message would begin with the
            // text of this one.
            buffer_.consume(buffer_.size());
            events_.message(std::move(text));
            read();
        });
    }

    void writeNext() {
        ws_.text(true);
        // The buffer only refers to the string's memory, so the frame must stay at the front until
        // the handler runs. A push_back meanwhile does not move a deque's elements.
        ws_.async_write(net::buffer(outbox_.front()), [this](beast::error_code error, std::size_t) {
            if (finished_) {
                return;
            }
            if (error) {
                return finish(error.message());
            }
            outbox_.pop_front();
            if (!outbox_.empty()) {
                writeNext();
            } else if (closing_) {
                closeNow();
            }
        });
    }

    void closeNow() {
        ws_.async_close(websocket::close_code::normal,
                        [this](beast::error_code) { finish("closed by the client"); });
    }

    void finish(const std::string& reason) {
        if (finished_) {
            return;
        }
        // Set before the socket is closed: operations still pending then complete with an error,
        // and their handlers return on this flag, so only the first cause is reported.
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
    bool closing_ = false;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<WebSocketTransport> openWebSocket(const ServiceURL& service, std::string target,
                                                  TransportEvents events) {
    if (service.secure()) {
        return std::make_unique<BeastTransport<true>>(service, std::move(target),
                                                      std::move(events));
    }
    return std::make_unique<BeastTransport<false>>(service, std::move(target), std::move(events));
}

}  // namespace talvo
