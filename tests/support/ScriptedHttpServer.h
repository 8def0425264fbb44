#pragma once

// A real HTTP server on loopback that answers with scripted responses and records what it was
// sent, for testing clients over real sockets. It depends on nothing of the product, so that the
// server's tests can script the servers it calls in turn.

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    // A multipart/form-data body's fields by name, parsed (and `body` left empty).
    httplib::MultipartFormDataMap form;
    // The query's parameters, decoded.
    httplib::Params query;

    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
    std::optional<std::string> parameter(const std::string& name) const {
        auto found = query.find(name);
        return found == query.end() ? std::nullopt : std::optional(found->second);
    }
};

struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Hold the answer until the test calls `releaseStalled` (or the server stops).
    bool stall = false;
    // When set, the body goes out a few bytes at a time with this pause before each piece, as
    // from a server that is slow but keeps sending.
    std::chrono::milliseconds dribble{0};
};

class ScriptedServer {
  public:
    ScriptedServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.set_keep_alive_max_count(1000);
        // Answers go out at once rather than waiting on the peer's delayed acknowledgement;
        // accepted connections inherit the option from the listening socket.
        server_.set_socket_options([](int socket) {
            const int on = 1;
            setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // `stop` is only heard once the loop runs.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~ScriptedServer() {
        releaseStalled();
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Responses are served in order; when none is left, 200 {"text": ""}.
    void enqueue(ScriptedResponse response) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(response));
    }
    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void releaseStalled() {
        std::lock_guard lock(mutex_);
        released_ = true;
        stalled_.notify_all();
    }
    // Blocks until `count` requests have arrived.
    void waitForRequests(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return requests_.size() >= count; });
    }

  private:
    void handle(const httplib::Request& request, httplib::Response& response) {
        ScriptedResponse scripted{200, R"({"text": ""})"};
        {
            std::unique_lock lock(mutex_);
            requests_.push_back({request.method, request.path, request.headers, request.body,
                                 request.files, request.params});
            arrived_.notify_all();
            if (!script_.empty()) {
                scripted = script_.front();
                script_.pop_front();
            }
            if (scripted.stall) {
                stalled_.wait(lock, [this] { return released_; });
            }
        }
        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) {
            response.set_header(name, value);
        }
        if (scripted.dribble.count() == 0) {
            response.set_content(scripted.body, scripted.contentType.c_str());
            return;
        }
        auto body = std::make_shared<std::string>(scripted.body);
        response.set_chunked_content_provider(
            scripted.contentType,
            [body, pause = scripted.dribble](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(pause);
                return sink.write(body->data() + offset,
                                  std::min<std::size_t>(4, body->size() - offset));
            });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stalled_;
    std::condition_variable arrived_;
    bool released_ = false;
    std::deque<ScriptedResponse> script_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace talvo::testing
