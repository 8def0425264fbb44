#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "AuthService.h"
#include "RestService.h"

namespace talvo::server {

// Phoenix's wire formats: 1.0.0 sends each message as an object, 2.0.0 as the array
// [join_ref, ref, topic, event, payload]. Clients name theirs in the "vsn" query parameter.
enum class Wire { objects, arrays };
Wire wireOf(std::string_view target);

// One socket's channels on the change feed: reads what the client sends and answers it, and
// passes on the committed changes its channels may see. It never touches the socket: each text
// frame the client sent is handed in, and each frame to send goes to `send`.
class FeedChannels {
  public:
    using Send = std::function<void(std::string frame)>;

    FeedChannels(const AuthService& auth, Wire wire, Send send);
    ~FeedChannels();
    FeedChannels(const FeedChannels&) = delete;
    FeedChannels& operator=(const FeedChannels&) = delete;

    // One text frame from the client. Heartbeats go unanswered while `answerHeartbeats` is false.
    void receive(const std::string& frame, bool answerHeartbeats);
    // One committed change, to the channels whose token owns the row and whose binding matches.
    void deliver(const RowChange& change);
    // Every channel fails at once (phx_error), as when the service restarts.
    void crash();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace talvo::server
