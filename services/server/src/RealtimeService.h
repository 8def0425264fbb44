#pragma once

#include <memory>
#include <string>

#include "AuthService.h"
#include "HttpServer.h"
#include "RestService.h"

namespace talvo::server {

// The change feed under /realtime/v1/websocket: Phoenix channels (protocol version 1.0.0) with
// postgres_changes bindings on "commands". A change goes only to channels whose token owns the
// row and whose binding matches it. All sessions run on one thread of their own.
class RealtimeService {
  public:
    RealtimeService(const AuthService& auth, std::string publishableKey, double idleSeconds);
    ~RealtimeService();
    RealtimeService(const RealtimeService&) = delete;
    RealtimeService& operator=(const RealtimeService&) = delete;

    // The HTTP server's hooks for WebSocket upgrades.
    HttpServer::Upgrades upgrades();

    // Any thread: delivers one committed change to the matching channels.
    void publish(const RowChange& change);

    void stop();

    // Faults for testing clients' recovery (enabled only by the server's test-hooks setting):
    // drop every socket; stop or resume answering heartbeats; crash every channel (phx_error).
    void dropSockets();
    void muteHeartbeats(bool muted);
    void crashChannels();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace talvo::server
