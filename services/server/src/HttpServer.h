#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvo::server {

// One HTTP request as the routes see it.
struct Request {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::string rawQuery;
    std::multimap<std::string, std::string> query;  // decoded parameters, in order
    std::map<std::string, std::string> headers;     // names in lower case
    std::string body;
    std::string peer;

    std::string header(const std::string& lowerCaseName) const;
    std::string queryValue(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The body of a request read by its route as it arrives, rather than whole before the route runs.
class BodyReader {
  public:
    enum class Status {
        bytes,      // more of the body is in `bytes`
        end,        // the body is whole
        stalled,    // nothing came for the idle time
        closed,     // the client went away, or the server is stopping
        malformed,  // not HTTP/1.1 framing
    };
    virtual ~BodyReader() = default;
    virtual Status next(std::string& bytes) = 0;
};

// A plain HTTP/1.1 server on Boost.Beast: one thread per connection, keep-alive, a body limit
// (413 beyond it), and graceful shutdown that finishes the requests in progress.
class HttpServer {
  public:
    using Handler = std::function<Response(const Request&)>;
    using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
    // A WebSocket upgrade: the check answers a refusal or none; an accepted upgrade's socket
    // (its descriptor) and request are handed to `adopt`, which owns them from then on.
    struct Upgrades {
        std::function<std::optional<Response>(const Request&)> check;
        std::function<void(int socket, UpgradeRequest request)> adopt;
    };
    void setUpgrades(Upgrades upgrades);
    // Routes that read their bodies as they arrive (a recording streamed while it is made): which
    // requests, by their headers, and how they are answered. A body that goes quiet for
    // `idleSeconds` reads as stalled; a route that answers before the body ended closes the
    // connection.
    struct Streams {
        std::function<bool(const Request& head)> wants;
        std::function<Response(const Request& head, BodyReader& body)> handle;
        double idleSeconds = 10;
    };
    void setStreams(Streams streams);

    HttpServer(std::string host, unsigned short port, std::size_t bodyLimitBytes, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; returns the bound port (useful with port 0). Connections wait in the
    // backlog until `start`.
    unsigned short bind();
    // Starts accepting (binding first if `bind` was not called).
    void start();
    void stop();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

std::string percentDecode(const std::string& text, bool plusIsSpace);

// Opens, binds and listens on host:port unless `acceptor` already listens; returns the bound port
// (useful with port 0).
unsigned short listenOn(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                        unsigned short port);

// What the routes see of a parsed request: the path and the query's parameters percent-decoded,
// the header names in lower case.
Request requestFrom(const HttpServer::UpgradeRequest& message, const std::string& peer);

}  // namespace talvo::server
