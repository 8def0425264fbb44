/*
 * Exchanges i3 protocol messages with sway over a Unix socket, each one a fixed header followed by
 * its payload. Requests share one connection under a lock, sent and answered in turn; after a
 * failure that connection is dropped, and the next request opens another. Binding events use a
 * second connection: the subscription is sent and confirmed there by the caller, and only then
 * does a thread take over its reading. The destructor has to end that thread before the sockets
 * are closed.
 */
#include "platform/wayland/SwayIPC.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sway");
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic is a list of characters without a terminating zero, so this is 6 + 2 * 4 = 14 bytes.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(std::uint32_t);
// Far beyond any reply Talvo asks for (a tree of hundreds of windows is a few hundred KB).
constexpr std::uint32_t kLargestMessage = 64U << 20U;
constexpr long kRequestTimeoutSeconds = 2;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too: the zeroed address keeps at least one zero after
    // the copied bytes, which ends the path.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket may take fewer bytes than asked, so this goes on from where the last send stopped.
// MSG_NOSIGNAL turns a connection closed by sway into a failed send; without it, SIGPIPE could end
// the process.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Succeeds only with all `size` bytes, as a stream socket may split a message anywhere. An end of
// the connection or, on the request connection, a timeout counts as failure, even when part of the
// data has arrived. A size of 0, as for an empty payload, succeeds without reading.
bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Length and type go out in the machine's own byte order, as the i3 protocol has it. For "mode
// default" the length is 12 and the type 0, which makes 14 + 12 = 26 bytes on the wire.
bool send(int fd, std::uint32_t type, const std::string& payload) {
    char header[kHeaderSize];
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(header, kMagic, sizeof(kMagic));
    std::memcpy(header + sizeof(kMagic), &length, sizeof(length));
    std::memcpy(header + sizeof(kMagic) + sizeof(length), &type, sizeof(type));
    return writeAll(fd, header, sizeof(header)) && writeAll(fd, payload.data(), payload.size());
}

// One message: its type and payload; none at the end of the connection or on a malformed one.
std::optional<std::pair<std::uint32_t, std::string>> receive(int fd) {
    char header[kHeaderSize];
    if (!readAll(fd, header, sizeof(header)) || std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, header + sizeof(kMagic), sizeof(length));
    std::memcpy(&type, header + sizeof(kMagic) + sizeof(length), sizeof(type));
    // Checked before the payload is allocated, as the length is whatever the other end sent.
    if (length > kLargestMessage) {
        return std::nullopt;
    }
    std::string payload(length, '\0');
    if (!readAll(fd, payload.data(), payload.size())) {
        return std::nullopt;
    }
    return std::pair(type, std::move(payload));
}

// A connection for requests, which come from the main thread: a compositor that stops answering
// must not hold it.
int connectForRequests(const std::string& path) {
    const int fd = connectTo(path);
    if (fd >= 0) {
        // The limit holds for each single send or recv, not for a whole message. When it runs out
        // the call fails with EAGAIN, which `writeAll` and `readAll` report as failure.
        const timeval limit{kRequestTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
    return fd;
}

}  // namespace

// `path_` is declared before `requests_` in the class and so is ready when the connection is made
// from it. `connected_` is set only here: it stays true when a connection is lost later, which
// lets `request` open a new one.
SwayIPC::SwayIPC(std::string path) : path_(std::move(path)), requests_(connectForRequests(path_)) {
    connected_ = requests_ >= 0;
    if (!connected_) {
        kLog.error("no sway IPC at %{public}s: %{public}s", path_, std::strerror(errno));
    }
}

SwayIPC::~SwayIPC() {
    if (events_ >= 0) {
        // Wakes the reader, whose next read then ends.
        ::shutdown(events_, SHUT_RDWR);
    }
    // The sockets are closed only after the join. Closed earlier, the reader's descriptor number
    // could be given to another file while it still reads from it.
    if (reader_.joinable()) {
        reader_.join();
    }
    for (const int fd : {events_, requests_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// The lock is held from sending to the end of the reply, so that threads asking at once each get
// their own answer. A caller may thus also wait for the requests ahead of it.
std::optional<nlohmann::json> SwayIPC::request(std::uint32_t type, const std::string& payload) {
    std::lock_guard lock(requestLock_);
    if (!connected_) {
        return std::nullopt;
    }
    if (requests_ < 0) {
        requests_ = connectForRequests(path_);
    }
    const auto reply =
        requests_ >= 0 && send(requests_, type, payload) ? receive(requests_) : std::nullopt;
    if (!reply || reply->first != type) {
        // A late reply would answer the next request: the next one goes on a new connection.
        kLog.error("sway did not answer a request in time");
        if (requests_ >= 0) {
            ::close(requests_);
            requests_ = -1;
        }
        return std::nullopt;
    }
    // Parsing without exceptions gives a discarded value for bad JSON. The connection is kept in
    // that case, since the message was read to its end and the next reply starts cleanly.
    nlohmann::json json = nlohmann::json::parse(reply->second, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// One string may hold several commands, and sway answers with an array of one result for each. The
// loop does not stop at the first refusal, so each refused command is logged.
bool SwayIPC::runCommand(const std::string& command) {
    const std::optional<nlohmann::json> reply = request(kRunCommand, command);
    if (!reply || !reply->is_array()) {
        kLog.error("sway did not answer the command \"%{public}s\"", command);
        return false;
    }
    bool succeeded = true;
    for (const nlohmann::json& result : *reply) {
        if (!result.is_object() || !result.value("success", false)) {
            succeeded = false;
            kLog.error("sway refused \"%{public}s\": %{public}s", command,
                       result.is_object() ? result.value("error", std::string()) : std::string());
        }
    }
    return succeeded;
}

bool SwayIPC::subscribeToBindings(std::function<void(const std::string& command)> handler) {
    // One subscription for the object's life: with the events socket open, a second call is turned
    // away, which keeps `handler_` and `reader_` from being replaced while the thread runs.
    if (events_ >= 0 || !connected()) {
        return false;
    }
    // Made without the timeouts of the request connection: there may be no binding event for
    // hours, and a timed-out read would end `readEvents`.
    events_ = connectTo(path_);
    if (events_ < 0 || !send(events_, kSubscribe, R"(["binding"])")) {
        return false;
    }
    const auto reply = receive(events_);
    const nlohmann::json answer =
        reply ? nlohmann::json::parse(reply->second, nullptr, false) : nlohmann::json();
    if (!reply || reply->first != kSubscribe || !answer.is_object() ||
        !answer.value("success", false)) {
        kLog.error("sway refused the subscription to binding events");
        return false;
    }
    // Set before the thread starts, which makes it visible there without a lock.
    handler_ = std::move(handler);
    reader_ = std::thread([this] { readEvents(); });
    return true;
}

// Runs on the reader thread until `receive` gives none: after the destructor's shutdown, at the
// end of the connection or on a malformed message. The handler is called right here, so a slow one
// holds back the events behind it, and one that waits for this object's destruction would deadlock
// with the join.
void SwayIPC::readEvents() {
    while (const auto message = receive(events_)) {
        if (message->first != kBindingEvent) {
            continue;
        }
        const nlohmann::json event = nlohmann::json::parse(message->second, nullptr, false);
        // An event of another shape is skipped without ending the loop.
        if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) {
            continue;
        }
        const nlohmann::json& binding = event["binding"];
        if (binding.contains("command") && binding["command"].is_string()) {
            handler_(binding["command"].get<std::string>());
        }
    }
    kLog.info("the binding events ended");
}

}  // namespace talvo
