/*
 * Accepts TCP connections and runs each on its own thread, which parses requests in turn, passes
 * them to the route callbacks and writes the answers back. Once the headers are read, a request
 * takes one of three ways: to a route that pulls the body itself, to a WebSocket handover that
 * gives the descriptor away, or to the plain handler with the whole body in memory. Callbacks are
 * set before `start`, since connection threads read them without a lock. `stop` and the connection
 * threads share the `stopping` flag and, per connection, a mutex that settles who may still touch
 * the descriptor.
 */
#include "HttpServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <iostream>
#include <list>

namespace talvo::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Decodes in a single pass, so a character produced by an escape is not looked at again: "%2B"
// gives a plus even when `plusIsSpace` is set, while "a+b" then gives "a b". An incomplete or
// non-hex escape such as "%4" or "%zz" is copied through unchanged.
std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // The two hex digits were checked above, so `stoi` cannot throw here: "%41" parses
            // "41" as 65, which is 'A'.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

Request requestFrom(const http::request<http::string_body>& message, const std::string& peer) {
    Request request;
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    const std::size_t question = target.find('?');
    // In a path a plus is an ordinary character, so it stays one; without a '?' the whole target
    // is the path.
    request.path = percentDecode(target.substr(0, question), false);
    if (question != std::string::npos) {
        request.rawQuery = target.substr(question + 1);
        std::size_t at = 0;
        // Splits on '&' and '=' before decoding, so that escaped separators stay inside their
        // value: "q=a%26b&t=x=y" yields q as "a&b" and, split at the first '=', t as "x=y". The
        // bound includes the size because a trailing '&' leaves `at` there, giving one last empty
        // pair that is skipped.
        while (at <= request.rawQuery.size()) {
            const std::size_t amp = request.rawQuery.find('&', at);
            const std::string pair = request.rawQuery.substr(
                at, amp == std::string::npos ? std::string::npos : amp - at);
            if (!pair.empty()) {
                const std::size_t equals = pair.find('=');
                request.query.emplace(percentDecode(pair.substr(0, equals), true),
                                      equals == std::string::npos
                                          ? ""
                                          : percentDecode(pair.substr(equals + 1), true));
            }
            if (amp == std::string::npos) {
                break;
            }
            at = amp + 1;
        }
    }
    for (const auto& field : message) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A header sent more than once keeps its last value, as each assignment replaces the one
        // before.
        request.headers[name] = std::string(field.value());
    }
    request.body = message.body();
    request.peer = peer;
    return request;
}

// The name is compared as given, so it must already be in lower case. An absent header and an
// empty one both read as "".
std::string Request::header(const std::string& lowerCaseName) const {
    auto found = headers.find(lowerCaseName);
    return found == headers.end() ? "" : found->second;
}

std::string Request::queryValue(const std::string& name) const {
    auto found = query.find(name);
    return found == query.end() ? "" : found->second;
}

namespace {

// Reads the body through the parser that read the headers, waiting at most the idle time for
// each next bytes, so that a client that stalls holds nothing for long.
class SocketBodyReader final : public BodyReader {
  public:
    // Keeps references to the buffer and the parser, which must therefore outlive the reader. The
    // idle time becomes whole milliseconds for `poll`: 0.25 seconds is 250.
    SocketBodyReader(int socket, beast::flat_buffer& buffer,
                     http::request_parser<http::string_body>& parser, double idleSeconds)
        : socket_(socket),
          buffer_(buffer),
          parser_(parser),
          idleMs_(static_cast<int>(idleSeconds * 1000)) {}

    // Hands over body bytes already parsed, then parses what is buffered, and waits on the socket
    // when neither gives anything. Bytes come before `end`, so the last piece of a body is
    // delivered first and the following call reports the end.
    Status next(std::string& bytes) override {
        for (;;) {
            std::string& body = parser_.get().body();
            if (!body.empty()) {
                bytes = std::move(body);
                // A moved-from string has no specified content, and the parser appends to this
                // one; clearing it keeps delivered bytes from showing up again.
                body.clear();
                return Status::bytes;
            }
            if (parser_.is_done()) {
                return Status::end;
            }
            // Reading the headers may have pulled in the start of the body as well, so the buffer
            // is used up before waiting for the socket.
            if (buffer_.size() > 0) {
                beast::error_code error;
                const std::size_t used = parser_.put(buffer_.data(), error);
                buffer_.consume(used);
                // `need_more` is no failure: the buffer ends in the middle of an element, such as
                // a chunk header, and the rest has yet to arrive.
                if (error && error != http::error::need_more) {
                    return Status::malformed;
                }
                if (used > 0) {
                    continue;
                }
            }
            // Each wait gets the full idle time afresh, so a slow body may take arbitrarily long
            // in total as long as something keeps arriving.
            pollfd waiting{socket_, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, idleMs_);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                return Status::stalled;
            }
            if (ready < 0) {
                return Status::closed;
            }
            const auto space = buffer_.prepare(64 * 1024);
            const ssize_t received = ::recv(socket_, space.data(), space.size(), 0);
            if (received < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // Zero means the receiving side has ended, through the client or through the `SHUT_RD`
            // in `stop`.
            if (received <= 0) {
                return Status::closed;
            }
            buffer_.commit(static_cast<std::size_t>(received));
        }
    }

  private:
    int socket_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::string_body>& parser_;
    int idleMs_;
};

}  // namespace

struct HttpServer::Impl {
    std::string host;
    unsigned short port;
    std::size_t bodyLimit;
    Handler handler;
    Upgrades upgrades;
    Streams streams;

    // Needed to construct the acceptor and the sockets, whose calls here all block; it is declared
    // before the acceptor because that is built from it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;
    std::atomic<bool> stopping = false;

    std::mutex connectionsMutex;
    struct Connection {
        std::shared_ptr<tcp::socket> socket;
        std::thread thread;
        // Set by the connection's thread as its last step, so that the join in `reapFinished` has
        // next to nothing to wait for.
        std::atomic<bool> done = false;
        // Guards closing the socket against `stop` shutting its descriptor down meanwhile.
        std::mutex closing;
        bool closed = false;
    };
    std::list<Connection> connections;

    void reapFinished() {
        std::lock_guard lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    static http::response<http::string_body> toMessage(const Response& response, unsigned version,
                                                       bool keepAlive) {
        http::response<http::string_body> message{static_cast<http::status>(response.status),
                                                  version};
        message.set(http::field::server, "talvo-server");
        // The content type is left out for a 204 with an empty body; other answers carry it even
        // when their body is empty.
        if (!response.body.empty() || response.status != 204) {
            message.set(http::field::content_type, response.contentType);
        }
        for (const auto& [name, value] : response.headers) {
            message.set(name, value);
        }
        message.body() = response.body;
        message.keep_alive(keepAlive);
        message.prepare_payload();
        return message;
    }

    // Runs one connection until an error, a refusal to keep alive, a stop or an upgrade. `self`
    // stays valid throughout, because its list entry is erased only after this thread has been
    // joined.
    void serve(std::shared_ptr<tcp::socket> socket, Connection* self) {
        beast::error_code error;
        socket->set_option(tcp::no_delay(true), error);
        const std::string peer = socket->remote_endpoint(error).address().to_string();
        // Lives across requests, since a read may take in the beginning of the next request too;
        // the parser, by contrast, handles one message and is made anew each round.
        beast::flat_buffer buffer;
        while (!stopping) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(bodyLimit);
            http::read_header(*socket, buffer, parser, error);
            if (!error && streams.wants && !beast::websocket::is_upgrade(parser.get()) &&
                streams.wants(requestFrom(parser.get(), peer))) {
                if (!serveStream(*socket, buffer, parser, peer)) {
                    break;
                }
                continue;
            }
            if (!error) {
                http::read(*socket, buffer, parser, error);
            }
            if (error == http::error::body_limit) {
                Response tooLarge{
                    413, "application/json",
                    R"({"code":413,"error_code":"request_too_large","msg":"Request body too large"})"};
                http::write(*socket, toMessage(tooLarge, 11, false), error);
                break;
            }
            if (error) {
                break;
            }
            auto& message = parser.get();
            if (beast::websocket::is_upgrade(message) && upgrades.check) {
                const Request request = requestFrom(message, peer);
                if (auto refusal = upgrades.check(request)) {
                    http::write(*socket, toMessage(*refusal, message.version(), false), error);
                    break;
                }
                int descriptor = -1;
                {
                    // Under the lock, `stop` sees either a socket it may shut down or `closed`;
                    // after the release the descriptor belongs to `adopt` and must not be touched
                    // from here.
                    std::lock_guard lock(self->closing);
                    descriptor = socket->release(error);
                    self->closed = true;
                }
                if (!error) {
                    upgrades.adopt(descriptor, parser.release());
                }
                self->done = true;
                return;
            }
            Response response;
            try {
                response = handler(requestFrom(message, peer));
            } catch (const std::exception& failure) {
                std::cerr << "talvo-server: request failed: " << failure.what() << '\n';
                response = Response{
                    500, "application/json",
                    R"({"code":500,"error_code":"unexpected_failure","msg":"Unexpected failure"})"};
            }
            const bool keepAlive = message.keep_alive() && !stopping;
            http::write(*socket, toMessage(response, message.version(), keepAlive), error);
            if (error || !keepAlive) {
                break;
            }
        }
        {
            std::lock_guard lock(self->closing);
            socket->shutdown(tcp::socket::shutdown_both, error);
            socket->close(error);
            self->closed = true;
        }
        self->done = true;
    }

    // Answers a request whose route reads the body; whether the connection can take another.
    bool serveStream(tcp::socket& socket, beast::flat_buffer& buffer,
                     http::request_parser<http::string_body>& parser, const std::string& peer) {
        // The route counts what it takes; the parser hands the body over as it comes.
        parser.body_limit(boost::none);
        // Lets one `put` go on through as much of the body as the buffer holds, rather than
        // returning after each element.
        parser.eager(true);
        const auto& head = parser.get();
        beast::error_code error;
        // Such a client holds its body back until it gets this interim answer, so it must go out
        // before the route starts reading.
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            const std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::write(socket, asio::buffer(proceed.data(), proceed.size()), error);
        }
        Response response;
        try {
            SocketBodyReader body(socket.native_handle(), buffer, parser, streams.idleSeconds);
            response = streams.handle(requestFrom(head, peer), body);
        } catch (const std::exception& failure) {
            std::cerr << "talvo-server: request failed: " << failure.what() << '\n';
            response = Response{
                500, "application/json",
                R"({"code":500,"error_code":"unexpected_failure","msg":"Unexpected failure"})"};
        }
        // The rest of a body the route did not read cannot be told from the next request.
        const bool keepAlive = head.keep_alive() && parser.is_done() && !stopping;
        http::write(socket, toMessage(response, head.version(), keepAlive), error);
        if (!error && !parser.is_done()) {
            drainBeforeClosing(socket.native_handle());
        }
        return !error && keepAlive;
    }

    // After an answer given before the body ended (a recording over the limit), what the client
    // still sends is read and dropped for a moment: closing on unread bytes would reset the
    // connection, and the client might never read the answer.
    static void drainBeforeClosing(int socket) {
        ::shutdown(socket, SHUT_WR);
        // A limit on the whole drain, not on each read, so a client that keeps sending cannot hold
        // the thread longer.
        constexpr int kLingerMs = 2000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
        char scratch[64 * 1024];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd waiting{socket, POLLIN, 0};
            if (left <= 0 || ::poll(&waiting, 1, static_cast<int>(left)) <= 0 ||
                ::recv(socket, scratch, sizeof scratch, 0) <= 0) {
                return;
            }
        }
    }

    void acceptLoop() {
        while (!stopping) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code error;
            acceptor.accept(*socket, error);
            if (error) {
                if (stopping) {
                    break;
                }
                continue;
            }
            // Finished threads are collected when the next connection arrives, so on a quiet
            // server they stay in the list until then or until `stop`.
            reapFinished();
            std::lock_guard lock(connectionsMutex);
            // Built in place, as a `Connection` cannot be moved; a list keeps its address stable
            // while the thread uses it.
            connections.emplace_back();
            Connection& connection = connections.back();
            connection.socket = socket;
            connection.thread =
                std::thread([this, socket, &connection] { serve(socket, &connection); });
        }
    }
};

HttpServer::HttpServer(std::string host, unsigned short port, std::size_t bodyLimitBytes,
                       Handler handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = std::move(host);
    impl_->port = port;
    impl_->bodyLimit = bodyLimitBytes;
    impl_->handler = std::move(handler);
}

HttpServer::~HttpServer() {
    stop();
}

void HttpServer::setUpgrades(Upgrades upgrades) {
    impl_->upgrades = std::move(upgrades);
}

void HttpServer::setStreams(Streams streams) {
    impl_->streams = std::move(streams);
}

// Calling it again on an open acceptor just reports the port, which lets `start` follow `bind`.
// The host must be a numeric address, as names are not resolved; failures to parse, bind or listen
// throw.
unsigned short listenOn(tcp::acceptor& acceptor, const std::string& host, unsigned short port) {
    if (!acceptor.is_open()) {
        const tcp::endpoint endpoint(asio::ip::make_address(host), port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
    }
    return acceptor.local_endpoint().port();
}

unsigned short HttpServer::bind() {
    return listenOn(impl_->acceptor, impl_->host, impl_->port);
}

void HttpServer::start() {
    bind();
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

// The first call does the work and later ones return at once. The accept thread is joined before
// the list is locked, because it takes the same mutex to add connections; after that the list can
// no longer grow.
void HttpServer::stop() {
    if (!impl_ || impl_->stopping.exchange(true)) {
        return;
    }
    beast::error_code error;
    // Shutting the listening socket down wakes the blocked accept; shutting the connections'
    // receiving side down ends idle keep-alive reads while requests in progress still answer.
    if (impl_->acceptThread.joinable()) {
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        impl_->acceptThread.join();
    }
    impl_->acceptor.close(error);
    std::lock_guard lock(impl_->connectionsMutex);
    for (auto& connection : impl_->connections) {
        std::lock_guard closing(connection.closing);
        if (!connection.closed) {
            ::shutdown(connection.socket->native_handle(), SHUT_RD);
        }
    }
    // Joining waits until all receiving sides are shut, so the connections wind down side by side.
    // Holding `connectionsMutex` here cannot deadlock: `serve` takes just its own `closing` mutex,
    // released by the loop above.
    for (auto& connection : impl_->connections) {
        connection.thread.join();
    }
    impl_->connections.clear();
}

}  // namespace talvo::server
