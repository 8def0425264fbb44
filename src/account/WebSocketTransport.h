#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/ServiceURL.h"

namespace talvo {

// What a transport reports, each call on the transport's own thread.
struct TransportEvents {
    std::function<void()> opened;
    std::function<void(std::string)> message;
    // Exactly once, when the socket has ended (or could not be opened), unless the transport is
    // destroyed first.
    std::function<void(std::string)> closed;
};

// One WebSocket of text frames on a thread of its own. Destroying it stops the thread at once.
class WebSocketTransport {
  public:
    virtual ~WebSocketTransport() = default;
    // Queued; written in order once the socket is open.
    virtual void send(std::string text) = 0;
    // Ends the socket once the frames already queued are written; frames sent later are dropped.
    virtual void close() = 0;
};

// Starts connecting to `target` (path and query) on the service's host and port, over TLS with
// the system's trust store when the service is https.
std::unique_ptr<WebSocketTransport> openWebSocket(const ServiceURL& service, std::string target,
                                                  TransportEvents events);

}  // namespace talvo
