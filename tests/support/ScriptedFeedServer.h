/*
 * Runs one event-loop thread per listening period, and the acceptor, the sessions and their writes
 * belong to that thread. Calls from the test reach it by being posted. A received frame goes from
 * the session's read loop to `handle`, which records it, wakes waiting tests and sends any answer.
 * The recorded frames, the join settings and the table of joined channels are shared with the
 * test's thread under one mutex. The constructor starts the server; a later `start` needs a `stop`
 * before it.
 */
#pragma once

// A change-feed service on loopback for testing the client over a real WebSocket. It speaks just
// enough of Phoenix channels to be joined, left and kept alive, records every frame it receives,
// and lets the test send anything, end channels, and refuse or ignore joins.

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::testing {

class ScriptedFeedServer {
  public:
    // The n-th binding of every join (from 0) gets the id kFirstBindingId + n.
    static constexpr long long kFirstBindingId = 101;
    enum class Joins { accept, refuse, ignore };

    struct Frame {
        int connection = 0;  // 1 for the first connection accepted, and so on
        nlohmann::json message;
    };

    ScriptedFeedServer() { start(); }
    ~ScriptedFeedServer() { stop(); }
    ScriptedFeedServer(const ScriptedFeedServer&) = delete;
    ScriptedFeedServer& operator=(const ScriptedFeedServer&) = delete;

    // Listens on the port of the last start (any free one the first time).
    void start() {
        // Built apart and moved into `running_` once it listens, so an exception from open, bind
        // or listen leaves the server stopped and `port_` unchanged.
        auto running = std::make_unique<Running>();
        const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port_);
        running->acceptor.open(endpoint.protocol());
        // Lets a restart bind the same port while connections of the previous period still linger
        // in TIME_WAIT.
        running->acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        running->acceptor.bind(endpoint);
        running->acceptor.listen();
        // Port 0 asked the system for a free port. Keeping the one it gave makes `url` correct and
        // lets a restart come back at the same address.
        port_ = running->acceptor.local_endpoint().port();
        running_ = std::move(running);
        // The first accept is queued before the thread starts, because `run` returns at once when
        // it has no work.
        accept();
        running_->thread = std::thread([io = &running_->io] { io->run(); });
    }
    // Stops listening and drops every connection.
    void stop() {
        if (!running_) {
            return;
        }
        // The closing is posted because the loop thread is using these sockets. It cancels their
        // pending operations, whose handlers see an error and queue nothing more, so `run` ends
        // for want of work.
        boost::asio::post(running_->io, [running = running_.get()] {
            running->acceptor.close();
            for (const auto& weak : running->sessions) {
                if (auto session = weak.lock()) {
                    session->drop();
                }
            }
        });
        running_->thread.join();  // the loop ends with its last connection
        // Comes after the join, since handlers on the loop use `running_` until the thread has
        // ended.
        running_.reset();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Applies to joins handled from now on and stays until changed, unlike the frames of
    // `precedeNextJoinReply`, which are used once.
    void answerJoins(Joins answer) {
        std::lock_guard lock(mutex_);
        joins_ = answer;
    }
    // Sent before the reply to the next join, with "$ref" replaced by the join's ref.
    void precedeNextJoinReply(std::vector<std::string> frames) {
        std::lock_guard lock(mutex_);
        // Replaces frames still waiting. A refused or ignored join does not use them up; they wait
        // for the next accepted one.
        beforeJoinReply_ = std::move(frames);
    }
    // Sends `text` as it is on the newest connection.
    void push(std::string text) {
        // The newest connection is looked up when the work runs, not when it is posted. With no
        // live connection the text is dropped.
        onLoop([this, text = std::move(text)]() mutable {
            if (auto session = newest()) {
                session->send(std::move(text));
            }
        });
    }
    // The service ends the channel (as when its token expired), or loses it.
    void closeChannel(const std::string& topic) { endChannel(topic, "phx_close"); }
    void crashChannel(const std::string& topic) { endChannel(topic, "phx_error"); }

    // The frames received with `event` for `topic`, in order.
    std::vector<Frame> frames(const std::string& event, const std::string& topic) const {
        std::lock_guard lock(mutex_);
        return matching(event, topic);
    }
    std::size_t frameCount() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Blocks until `count` frames of `event` for `topic` have arrived, or a few seconds pass.
    bool waitFor(const std::string& event, const std::string& topic, std::size_t count) {
        std::unique_lock lock(mutex_);
        // The count covers everything recorded since the server was constructed, so to wait for a
        // second join a test passes 2, not 1. Frames that came before the call satisfy it without
        // waiting. A timeout returns false.
        return arrived_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return matching(event, topic).size() >= count; });
    }

  private:
    using json = nlohmann::json;
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::system::error_code;

    // One WebSocket connection. Each pending handler holds a shared pointer to it while the server
    // keeps weak ones, so the session lives as long as an operation is outstanding and goes away
    // once its reads and writes have ended.
    class Session : public std::enable_shared_from_this<Session> {
      public:
        Session(ScriptedFeedServer& server, tcp::socket socket, int number)
            : server_(server), ws_(std::move(socket)), number_(number) {}

        int number() const { return number_; }
        void start() {
            ws_.async_accept([self = shared_from_this()](error_code error) {
                if (!error) {
                    self->read();
                }
            });
        }
        void send(std::string text) {
            outbox_.push_back(std::move(text));
            // The stream allows one write at a time, so a write starts here only when the queue
            // was empty. Of three sends in a row, the first is written and the other two wait for
            // the completion handler to take them in turn.
            if (outbox_.size() == 1) {
                write();
            }
        }
        void drop() {
            error_code ignored;
            // Closes the TCP socket without a WebSocket closing handshake, so the client sees a
            // lost connection rather than an orderly end.
            boost::beast::get_lowest_layer(ws_).close(ignored);
        }

      private:
        void read() {
            ws_.async_read(buffer_, [self = shared_from_this()](error_code error, std::size_t) {
                if (error) {
                    return;
                }
                const std::string text = boost::beast::buffers_to_string(self->buffer_.data());
                // Reads append to the buffer, so without this the next message would start with
                // the text of this one.
                self->buffer_.consume(self->buffer_.size());
                self->server_.handle(*self, text);
                self->read();
            });
        }
        void write() {
            ws_.text(true);
            // The buffer refers to the string inside the deque, which must stay put until the
            // write completes. Adding at the back of a deque does not move its elements, so `send`
            // may be called meanwhile.
            ws_.async_write(boost::asio::buffer(outbox_.front()),
                            [self = shared_from_this()](error_code error, std::size_t) {
                                // The failed text stays at the front, so the queue is never empty
                                // again and later sends are queued without being written.
                                if (error) {
                                    return;
                                }
                                self->outbox_.pop_front();
                                if (!self->outbox_.empty()) {
                                    self->write();
                                }
                            });
        }

        ScriptedFeedServer& server_;
        boost::beast::websocket::stream<tcp::socket> ws_;
        boost::beast::flat_buffer buffer_;
        std::deque<std::string> outbox_;
        int number_;
    };

    // One listening period, from `start` to `stop`.
    struct Running {
        // Declared before the acceptor, which is constructed on it and must be destroyed first.
        boost::asio::io_context io;
        tcp::acceptor acceptor{io};
        std::vector<std::weak_ptr<Session>> sessions;  // loop thread only
        std::thread thread;
    };

    // A joined channel: where it was joined, and under which ref.
    struct Joined {
        std::weak_ptr<Session> session;
        std::string ref;
    };

    static std::string frame(const std::string& topic, const std::string& event,
                             const json& payload, const json& ref) {
        return json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}}.dump();
    }
    static std::string text(const json& message, const char* name) {
        const auto found = message.find(name);
        // A missing or non-string field gives an empty string, and so does a message that is not
        // an object or did not parse, so odd frames pass through `handle` and `matching` without
        // an exception.
        return found != message.end() && found->is_string() ? found->get<std::string>() : "";
    }

    // Work runs in the order posted and is dropped while the server is stopped. `running_` is read
    // without a lock, so call this from the thread that starts and stops the server.
    void onLoop(std::function<void()> work) {
        if (running_) {
            boost::asio::post(running_->io, std::move(work));
        }
    }
    // Under the lock.
    std::vector<Frame> matching(const std::string& event, const std::string& topic) const {
        std::vector<Frame> found;
        for (const Frame& frame : frames_) {
            if (text(frame.message, "event") == event && text(frame.message, "topic") == topic) {
                found.push_back(frame);
            }
        }
        return found;
    }
    // On the loop thread.
    std::shared_ptr<Session> newest() {
        // Goes backwards past sessions that have expired, so when the latest connection is gone an
        // older live one is used.
        for (auto weak = running_->sessions.rbegin(); weak != running_->sessions.rend(); ++weak) {
            if (auto session = weak->lock()) {
                return session;
            }
        }
        return nullptr;
    }

    void accept() {
        running_->acceptor.async_accept([this](error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            // The number is not reset by a restart: if two connections came before `stop`, the
            // first one after the next `start` is 3.
            auto session = std::make_shared<Session>(*this, std::move(socket), ++connections_);
            running_->sessions.push_back(session);
            session->start();
            // Queues the next accept. An error above, such as the acceptor being closed, ends this
            // chain.
            accept();
        });
    }

    void endChannel(const std::string& topic, const std::string& event) {
        onLoop([this, topic, event] {
            std::lock_guard lock(mutex_);
            const auto found = joined_.find(topic);
            // A topic that was never joined, or has already ended, gets no frame.
            if (found == joined_.end()) {
                return;
            }
            if (auto session = found->second.session.lock()) {
                session->send(frame(topic, event, json::object(), found->second.ref));
            }
            // Forgotten even when its connection is already gone, so ending the channel twice
            // sends at most one frame.
            joined_.erase(found);
        });
    }

    // On the loop thread.
    void handle(Session& session, const std::string& received) {
        // With exceptions off, unparsable text becomes a discarded value. It is still recorded and
        // counted by `frameCount`, with no event or topic to match.
        const json message = json::parse(received, nullptr, false);
        const std::string topic = text(message, "topic");
        const std::string event = text(message, "event");
        const std::string ref = text(message, "ref");
        // Held to the end because `join` reads and writes the guarded fields too. The mutex is not
        // recursive, so nothing called from here may lock it again.
        std::lock_guard lock(mutex_);
        // Recorded before any reply is sent, so a test that has seen the reply also finds the
        // frame.
        frames_.push_back({session.number(), message});
        arrived_.notify_all();
        if (topic == "phoenix" && event == "heartbeat") {
            session.send(
                frame(topic, "phx_reply", {{"status", "ok"}, {"response", json::object()}}, ref));
        } else if (event == "phx_join") {
            join(session, message, topic, ref);
        } else if (event == "phx_leave") {
            session.send(
                frame(topic, "phx_reply", {{"status", "ok"}, {"response", json::object()}}, ref));
            // The close follows the reply and carries the ref of the join, not of the leave.
            // Leaving a topic that is not joined gets the reply alone.
            if (const auto found = joined_.find(topic); found != joined_.end()) {
                session.send(frame(topic, "phx_close", json::object(), found->second.ref));
                joined_.erase(found);
            }
        }
    }

    // On the loop thread, under the lock.
    void join(Session& session, const json& message, const std::string& topic,
              const std::string& ref) {
        // The join has been recorded by now, so a test can wait for it although the client gets no
        // answer.
        if (joins_ == Joins::ignore) {
            return;
        }
        if (joins_ == Joins::refuse) {
            session.send(frame(topic, "phx_reply",
                               {{"status", "error"}, {"response", {{"reason", "refused"}}}}, ref));
            return;
        }
        // The exchange empties the list, so these frames precede one join reply and not the ones
        // after it.
        for (std::string early : std::exchange(beforeJoinReply_, {})) {
            // Replaces each occurrence as plain text: with ref 7, a frame holding "ref":"$ref"
            // goes out with "ref":"7". The 4 below is the length of the placeholder.
            for (auto at = early.find("$ref"); at != std::string::npos; at = early.find("$ref")) {
                early.replace(at, 4, ref);
            }
            session.send(std::move(early));
        }
        json bindings = json::array();
        long long id = kFirstBindingId;
        // A join without a payload, a config or a list of bindings yields an empty array and is
        // still accepted.
        const json requested = message.value("payload", json::object())
                                   .value("config", json::object())
                                   .value("postgres_changes", json::array());
        // Echoes each requested binding with its id added. Three bindings get 101, 102 and 103,
        // and the next join starts at 101 again, so ids are unique within one join only.
        for (json binding : requested) {
            binding["id"] = id++;
            bindings.push_back(binding);
        }
        session.send(frame(topic, "phx_reply",
                           {{"status", "ok"}, {"response", {{"postgres_changes", bindings}}}},
                           ref));
        // Keyed by topic alone, so joining a topic again, even on another connection, replaces the
        // earlier entry and its ref.
        joined_[topic] = {session.weak_from_this(), ref};
    }

    unsigned short port_ = 0;
    std::unique_ptr<Running> running_;
    int connections_ = 0;  // loop thread only
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    // Kept across `stop` and `start`, so a test can compare frames from before and after a restart
    // by their connection numbers.
    std::vector<Frame> frames_;
    Joins joins_ = Joins::accept;
    std::vector<std::string> beforeJoinReply_;
    std::map<std::string, Joined> joined_;
};

}  // namespace talvo::testing
