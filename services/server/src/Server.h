#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AuthService.h"
#include "BackendService.h"
#include "Database.h"
#include "HttpServer.h"
#include "RealtimeService.h"
#include "RestService.h"
#include "Routes.h"
#include "Settings.h"
#include "TlsFront.h"

namespace talvo::server {

// talvo-server: the account service and (later) the backend on one port.
class Server {
  public:
    // `clock` gives the time in Unix seconds; the system clock by default.
    explicit Server(Settings settings, std::function<long long()> clock = {});
    ~Server();

    // Starts listening; returns the bound port.
    unsigned short start();
    void stop();

    // Loads the speech models in the background now rather than at the first recording.
    void preloadSpeechModels();

    std::string url() const;
    const Settings& settings() const { return settings_; }

    // Routes one request (public for tests that do not need a socket).
    Response handle(const Request& request);

  private:
    void addTestRoutes();
    Response route(const Request& request, const RouteTable::Match& match);
    // 507 in the shape of the caller's API, for a write that found the disk full.
    static Response refuseForFullDisk(const Request& request, ErrorShape shape);
    // An error in the shape of the caller's API: PostgREST's, the account service's or the
    // backend's.
    static Response refuse(const Request& request, ErrorShape shape, int status,
                           const std::string& restCode, const std::string& code,
                           const std::string& message);
    std::optional<Response> checkApiKey(const Request& request) const;

    Settings settings_;
    std::function<long long()> clock_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<RestService> rest_;
    std::unique_ptr<RealtimeService> realtime_;
    std::unique_ptr<Transcriber> transcriber_;
    std::unique_ptr<BackendService> backend_;
    std::unique_ptr<HttpServer> http_;
    // With a certificate: what clients reach, in front of `http_` on the loopback.
    std::unique_ptr<TlsFront> tls_;
    RouteTable routes_;  // filled before the first request is accepted, read-only after
    unsigned short port_ = 0;
};

// The signing secret from the settings, or the one kept in the data directory (created with
// mode 0600 on first start).
std::string loadOrCreateJwtSecret(const Settings& settings);

}  // namespace talvo::server
