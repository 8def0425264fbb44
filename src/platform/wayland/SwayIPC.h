#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace talvo {

// A client of sway's IPC socket ($SWAYSOCK), in the i3 protocol: a request and its reply at a
// time on one connection, and binding events on a second, read by a thread of its own.
class SwayIPC {
  public:
    // Message types of the protocol.
    static constexpr std::uint32_t kRunCommand = 0;
    static constexpr std::uint32_t kSubscribe = 2;
    static constexpr std::uint32_t kGetOutputs = 3;
    static constexpr std::uint32_t kGetTree = 4;
    static constexpr std::uint32_t kGetBindingState = 12;
    static constexpr std::uint32_t kBindingEvent = 0x80000005;

    // Connects to the socket at `path`; see `connected`.
    explicit SwayIPC(std::string path);
    ~SwayIPC();
    SwayIPC(const SwayIPC&) = delete;
    SwayIPC& operator=(const SwayIPC&) = delete;

    // Whether sway answered at the start; a connection that stops answering is made anew.
    bool connected() const { return connected_; }
    // Sends one request and waits for its reply; none when the connection is gone or the reply
    // is not JSON. Any thread.
    std::optional<nlohmann::json> request(std::uint32_t type, const std::string& payload);
    // Runs sway commands; whether every one succeeded.
    bool runCommand(const std::string& command);

    // Subscribes to binding events and calls `handler` with each binding's command, on the
    // reader thread, until this is destroyed. False when sway refused the subscription.
    bool subscribeToBindings(std::function<void(const std::string& command)> handler);

  private:
    void readEvents();

    std::string path_;
    bool connected_ = false;
    // Guarded by `requestLock_`.
    int requests_ = -1;
    int events_ = -1;
    std::mutex requestLock_;
    std::function<void(const std::string&)> handler_;
    std::thread reader_;
};

}  // namespace talvo
