/*
 * Builds the whole server around one database and takes each request from its route to its answer.
 * The constructor prepares the data folder, the schema and the HTTP server, behind a TLS front
 * when a certificate is set; start() binds the port, creates the services, fills the route table
 * and only then starts serving. handle() finds a request's route and turns storage failures into
 * error answers, while route() checks method and access before it calls the handler. stop() first
 * keeps new TLS clients out and frees the decoders last.
 */
#include "Server.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Jwt.h"
#include "Schema.h"

namespace talvo::server {

namespace {

constexpr std::size_t kBodyLimitBytes = 20 * 1024 * 1024;

// A file that cannot be opened gives none, and the caller then makes a secret. One whose first
// line is under 32 characters throws instead, so a damaged file is reported and not passed over.
std::optional<std::string> readJwtSecret(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::string secret;
    std::getline(file, secret);
    if (secret.size() < 32) {
        throw std::runtime_error(path.string() + " holds no usable secret");
    }
    return secret;
}

}  // namespace

// A secret from the settings wins, and the file is then neither read nor written. Otherwise the
// stored one is used again, so tokens signed before a restart still verify after it.
std::string loadOrCreateJwtSecret(const Settings& settings) {
    if (settings.jwtSecret) {
        return *settings.jwtSecret;
    }
    const std::filesystem::path path = std::filesystem::path(settings.dataDirectory) / "jwt-secret";
    if (auto secret = readJwtSecret(path)) {
        return *secret;
    }
    // 48 bytes divide evenly by 3, so base64url makes 64 characters of them, above the 32 that
    // readJwtSecret() asks for.
    std::string raw(48, '\0');
    randombytes_buf(raw.data(), raw.size());
    const std::string secret = base64UrlEncode(raw);
    // Written whole under a name of its own, then linked into place: a second server starting
    // on the same folder at the same moment either finds no secret or the whole of one.
    std::string partial = path.string() + ".partial-XXXXXX";
    const int fd = ::mkstemp(partial.data());  // a name of its own, readable by the owner only
    if (fd < 0) {
        throw std::runtime_error("cannot create a file in " + settings.dataDirectory);
    }
    const std::string line = secret + "\n";
    // The bytes are flushed to disk before the final name exists, so that name does not come to
    // stand for half a secret. A short write counts as a failure.
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    // link() fails with EEXIST when the name is taken, where rename() would replace the secret
    // another server already signs with.
    const bool linked = written && ::link(partial.c_str(), path.c_str()) == 0;
    // Saved at once, since the unlink() below may change errno.
    const int linkError = errno;
    ::unlink(partial.c_str());
    if (linked) {
        return secret;
    }
    if (written && linkError == EEXIST) {
        if (auto theirs = readJwtSecret(path)) {
            return *theirs;  // the other server's, which both now sign with
        }
    }
    throw std::runtime_error("cannot write " + path.string());
}

Server::Server(Settings settings, std::function<long long()> clock)
    : settings_(std::move(settings)), clock_(std::move(clock)) {
    // sodium_init() returns 1 when the library is already initialised, so a second Server in one
    // process passes; only a negative result is a failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    std::filesystem::create_directories(settings_.dataDirectory);
    // Replacing rather than adding takes group and other permissions away from a folder that
    // already existed, before the database is opened.
    std::filesystem::permissions(settings_.dataDirectory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    database_ = std::make_unique<Database>(settings_.databasePath);
    migrateSchema(*database_);
    if (settings_.tlsCertificateFile.empty()) {
        http_ = std::make_unique<HttpServer>(
            settings_.host, settings_.port, kBodyLimitBytes,
            [this](const Request& request) { return handle(request); });
    } else {
        // Clients reach only the TLS front; the HTTP server behind it listens on the loopback.
        tls_ = std::make_unique<TlsFront>(settings_.host, settings_.port,
                                          settings_.tlsCertificateFile, settings_.tlsKeyFile);
        // Port 0 lets the system pick a free port; start() learns it from bind() and passes it to
        // the TLS front.
        http_ = std::make_unique<HttpServer>(
            "127.0.0.1", 0, kBodyLimitBytes,
            [this](const Request& request) { return handle(request); });
    }
}

Server::~Server() {
    stop();
}

unsigned short Server::start() {
    // The services exist before the first request is accepted.
    const unsigned short httpPort = http_->bind();
    // Set before AuthService is created: without a public URL its address comes from url(), which
    // reads port_, and the port in the settings may be 0.
    port_ = tls_ ? tls_->bind() : httpPort;
    auth_ = std::make_unique<AuthService>(*database_, settings_, loadOrCreateJwtSecret(settings_),
                                          settings_.publicURL.empty() ? url() : settings_.publicURL,
                                          clock_);
    rest_ = std::make_unique<RestService>(*database_, *auth_);
    // hardware_concurrency() may return 0 when the number is unknown, hence the minimum of one
    // worker.
    transcriber_ = std::make_unique<Transcriber>(
        pocketsphinxRecognizers(settings_.modelDirectory),
        settings_.transcribeWorkers != 0 ? settings_.transcribeWorkers
                                         : std::max(1U, std::thread::hardware_concurrency()));
    backend_ = std::make_unique<BackendService>(*database_, *auth_, settings_, *transcriber_);
    realtime_ = std::make_unique<RealtimeService>(*auth_, settings_.publishableKey,
                                                  settings_.realtimeIdleSeconds);
    // The listener holds a bare pointer, which stays good because realtime_ keeps its object until
    // the Server is destroyed, after stop() has run.
    rest_->onChange(
        [realtime = realtime_.get()](const RowChange& change) { realtime->publish(change); });
    auth_->addRoutes(routes_);
    rest_->addRoutes(routes_);
    backend_->addRoutes(routes_);
    if (settings_.testHooks) {
        addTestRoutes();
    }
    http_->setUpgrades(realtime_->upgrades());
    // The first function claims a single path from the request's head, and only with the setting
    // on. The second calls the backend directly, past handle() and route(), with the body still to
    // be read.
    http_->setStreams({[offered = settings_.transcribeStream](const Request& head) {
                           return offered && head.path == BackendService::kStreamPath;
                       },
                       [this](const Request& head, BodyReader& body) {
                           return backend_->transcribeStream(head, body);
                       },
                       settings_.streamIdleSeconds});
    http_->start();
    if (tls_) {
        tls_->start(httpPort);
    }
    return port_;
}

// The pointers are checked because the destructor calls this as well: it may run a second time, or
// before start() has created the services. No request may follow, since backend_ was built on the
// transcriber freed here.
void Server::stop() {
    if (tls_) {
        tls_->stopAccepting();
    }
    if (http_) {
        http_->stop();
    }
    if (realtime_) {
        realtime_->stop();
    }
    // The HTTP side of every TLS connection, change-feed sockets too, has closed by now.
    if (tls_) {
        tls_->join();
    }
    // Requests are finished by now; nothing waits on the decoders any more.
    transcriber_.reset();
}

// Does nothing before start(), which creates the transcriber, or after stop(), which frees it.
void Server::preloadSpeechModels() {
    if (transcriber_) {
        transcriber_->prepare();
    }
}

// A colon marks the host as an IPv6 address, which a URL needs in brackets: ::1 with port 8787
// becomes [::1]:8787. Until start() has bound the port, the number is 0.
std::string Server::url() const {
    const bool v6 = settings_.host.find(':') != std::string::npos;
    return (tls_ ? "https://" : "http://") + (v6 ? "[" + settings_.host + "]" : settings_.host) +
           ":" + std::to_string(port_);
}

// Returns none when the key is right, else the 401 to send. The query is read only when the header
// is empty, so a wrong key in the header is refused even beside a right one in the query.
std::optional<Response> Server::checkApiKey(const Request& request) const {
    std::string key = request.header("apikey");
    if (key.empty()) {
        key = request.queryValue("apikey");
    }
    if (key.empty()) {
        return Response{
            401, "application/json",
            R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})"};
    }
    if (key != settings_.publishableKey) {
        return Response{
            401, "application/json",
            R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})"};
    }
    return std::nullopt;
}

Response Server::handle(const Request& request) {
    // Looked up outside the try block, so the catch clauses know which error shape to use.
    const RouteTable::Match match = routes_.find(request);
    const ErrorShape shape = match.route ? match.route->shape : ErrorShape::backend;
    try {
        return route(request, match);
    } catch (const StorageError& error) {
        switch (error.failure) {
            case StorageFailure::full:
                return refuseForFullDisk(request, shape);
            case StorageFailure::unavailable:
                std::cerr << "talvo-server: the database is unavailable: " << error.what() << "\n";
                return refuse(request, shape, 503, "PGRST000", "service_unavailable",
                              "The server's database is unavailable. Try again shortly.");
            // This rethrows to the caller of handle(); the system_error clause below is not tried
            // for it.
            default:
                throw;
        }
    } catch (const std::system_error& error) {
        // A file beside the database (a confirmation mail) that did not fit.
        if (error.code() != std::errc::no_space_on_device) {
            throw;
        }
        return refuseForFullDisk(request, shape);
    }
}

Response Server::refuseForFullDisk(const Request& request, ErrorShape shape) {
    // Nothing of the refused write was kept; say so in the shape the caller's client reads.
    std::cerr << "talvo-server: the disk is full; a write was refused\n";
    return refuse(request, shape, 507, "53100", "insufficient_storage",
                  "The server's disk is full; nothing was saved. Try again later.");
}

// The two codes name the same error for different clients: restCode appears only in the rest
// shape, code in the other two. A wrong method gives PGRST117 in the first and method_not_allowed
// in the others.
Response Server::refuse(const Request& request, ErrorShape shape, int status,
                        const std::string& restCode, const std::string& code,
                        const std::string& message) {
    switch (shape) {
        case ErrorShape::rest:
            return restError(status, restCode, message);
        case ErrorShape::auth:
            return authError(request, status, code, message);
        case ErrorShape::backend:
            break;
    }
    return backendError(status, code, message);
}

void Server::addTestRoutes() {
    // Faults for client tests, which no other server ever answers.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"drop", [this] { realtime_->dropSockets(); }},
        {"mute-heartbeats", [this] { realtime_->muteHeartbeats(true); }},
        {"unmute-heartbeats", [this] { realtime_->muteHeartbeats(false); }},
        {"crash", [this] { realtime_->crashChannels(); }},
    };
    for (const auto& entry : faults) {
        // Each handler keeps its own copy of the function, since the array is gone once this
        // method returns.
        routes_.add({"POST", std::string("/_test/realtime/") + entry.first, Access::anyone,
                     ErrorShape::backend, [fault = entry.second](const Request&, const Caller*) {
                         fault();
                         return Response{204, "application/json", ""};
                     }});
    }
}

// The order decides the answer: an unknown path gets 404 and a wrong method 405 before a key or
// token is looked at.
Response Server::route(const Request& request, const RouteTable::Match& match) {
    if (match.route == nullptr) {
        return Response{404, "application/json",
                        R"({"error":"not_found","message":"No such route"})"};
    }
    const Route& route = *match.route;
    if (!match.methodAllowed) {
        return refuse(request, route.shape, 405, "PGRST117", "method_not_allowed",
                      "Method not allowed");
    }
    switch (route.access) {
        case Access::anyone:
            return route.handler(request, nullptr);
        case Access::apiKey:
            if (auto refused = checkApiKey(request)) {
                return *refused;
            }
            return route.handler(request, nullptr);
        case Access::bearer:
            break;
    }
    const auto caller = auth_->authenticate(request);
    if (!caller) {
        // authenticate() tells only that there is no caller, so the reason is asked for
        // separately; one other than "missing" or "expired" is reported as an invalid token.
        const std::string why = auth_->rejection(request);
        return refuse(request, route.shape, 401, "PGRST301", "unauthorized",
                      why == "missing"   ? "A bearer token is required"
                      : why == "expired" ? "The access token has expired"
                                         : "The access token is not valid");
    }
    // The caller lives in this stack frame, so a handler may use the pointer only until it
    // returns.
    return route.handler(request, &*caller);
}

}  // namespace talvo::server
