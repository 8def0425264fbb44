#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "input/GlobalHotkey.h"
#include "platform/wayland/SwayInput.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/InputFakes.h"

namespace talvo::testing {
namespace {

// A stand-in for sway's IPC socket: answers commands and subscriptions, records the commands and
// sends binding events to the subscribers.
class FakeSway {
  public:
    explicit FakeSway(std::filesystem::path path) : path_(std::move(path)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        acceptor_ = std::thread([this] { acceptConnections(); });
    }
    ~FakeSway() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        std::vector<int> connections;
        {
            std::lock_guard lock(lock_);
            connections = connections_;
        }
        for (const int fd : connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& serving : serving_) {
            serving.join();
        }
        for (const int fd : connections) {
            ::close(fd);
        }
        ::close(listener_);
    }

    void fire(const std::string& command) {
        const std::string event = R"({"change":"run","binding":{"command":")" + command +
                                  R"(","input_type":"keyboard"}})";
        std::lock_guard lock(lock_);
        for (const int fd : subscribers_) {
            write(fd, 0x80000005, event);
        }
    }
    // Sends a message that is not the protocol's to the subscribers.
    void garble() {
        std::lock_guard lock(lock_);
        for (const int fd : subscribers_) {
            (void)!::send(fd, "not-i3-ipc-at-all", 17, MSG_NOSIGNAL);
        }
    }
    // The binding mode it says it is in.
    void setMode(std::string mode) {
        std::lock_guard lock(lock_);
        mode_ = std::move(mode);
    }

    // What get_outputs and get_tree answer.
    void setOutputs(std::string outputs) {
        std::lock_guard lock(lock_);
        outputs_ = std::move(outputs);
    }
    void setTree(std::string tree) {
        std::lock_guard lock(lock_);
        tree_ = std::move(tree);
    }

    std::vector<std::string> commands() {
        std::lock_guard lock(lock_);
        return commands_;
    }
    bool waitForCommands(std::size_t count) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return commands_.size() >= count; });
    }

  private:
    static void write(int fd, std::uint32_t type, const std::string& payload) {
        std::string message = "i3-ipc";
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message += payload;
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    }
    static bool read(int fd, char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t got = ::recv(fd, data, size, 0);
            if (got <= 0) {
                return false;
            }
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void acceptConnections() {
        while (true) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            std::lock_guard lock(lock_);
            connections_.push_back(fd);
            serving_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        char header[14];
        while (read(fd, header, sizeof(header))) {
            std::uint32_t length = 0;
            std::uint32_t type = 0;
            std::memcpy(&length, header + 6, 4);
            std::memcpy(&type, header + 10, 4);
            std::string payload(length, '\0');
            if (!read(fd, payload.data(), length)) {
                return;
            }
            std::lock_guard lock(lock_);
            if (type == 2) {
                subscribers_.push_back(fd);
                write(fd, 2, R"({"success":true})");
            } else if (type == 0) {
                commands_.push_back(payload);
                write(fd, 0, R"([{"success":true}])");
                changed_.notify_all();
            } else if (type == 12) {
                write(fd, 12, R"({"name":")" + mode_ + R"("})");
            } else if (type == 3 || type == 4) {
                write(fd, type, type == 3 ? outputs_ : tree_);
            } else {
                write(fd, type, "{}");
            }
        }
    }

    std::filesystem::path path_;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int> connections_;
    std::vector<int> subscribers_;
    std::vector<std::thread> serving_;
    std::vector<std::string> commands_;
    std::string mode_ = "default";
    std::string outputs_ = "[]";
    std::string tree_ = "{}";
};

std::filesystem::path socketPath() {
    // Short: a socket's path has room for 107 bytes.
    return std::filesystem::path(::testing::TempDir()) /
           ("sway-" + std::to_string(::getpid()) + ".sock");
}

class SwayInputTest : public ::testing::Test {
  protected:
    SwayInputTest() {
        hotkey.setCallbacks({
            .onPress = [this](double) { events.push_back("press"); },
            .onRelease = [this](double) { events.push_back("release"); },
            .onChordInterrupted = [this] { events.push_back("interrupted"); },
            .onToolUseActivated = [this] { events.push_back("shift+"); },
            .onToolUseDeactivated = [this] { events.push_back("shift-"); },
            .onCustomCommandActivated =
                [this](KeyCode code) {
                    events.push_back("letter+" +
                                     std::string(1, static_cast<char>(*characterForKeyCode(code))));
                },
            .onCustomCommandDeactivated = [this] { events.push_back("letter-"); },
            .onCancelKey = [this] { events.push_back("cancel"); },
        });
    }
    ~SwayInputTest() override { std::filesystem::remove(socketPath()); }

    // Fires a binding and waits until the hotkey has made `count` callbacks in all.
    void fire(const std::string& command, std::size_t count) {
        sway.fire(command);
        ASSERT_TRUE(queue.runUntil([&] { return events.size() >= count; })) << command;
    }
    // Fires the chord's press and holds it past the threshold.
    void press(const std::string& command = "nop talvo-press") {
        const std::size_t before = events.size();
        sway.fire(command);
        ASSERT_TRUE(queue.runUntil([&] { return hotkey.pendingChord().has_value(); }));
        queue.advance(0.2);
        ASSERT_GT(events.size(), before);
    }

    FakeSway sway{socketPath()};
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1.8e9};
    SwayInput input{socketPath().string()};
    FakeTrust trust;
    GlobalHotkey hotkey{queue, wallClock, {input, input, trust}};
    std::vector<std::string> events;
};

TEST_F(SwayInputTest, TheBindingsDriveTheChordItsLettersAndEscapeAndTheModeFollowsTheDictation) {
    ASSERT_TRUE(input.listening());
    ASSERT_TRUE(hotkey.install());
    EXPECT_FALSE(input.bindingsSeen());
    hotkey.setActiveLetters({*keyCodeForCharacter(U'e')});
    const std::size_t commands = sway.commands().size();

    // The plain hold. Talvo's mode, where Escape alone is bound, comes only once the chord is
    // let go with the dictation still running: while it is held the user's bindings stay.
    press();
    EXPECT_TRUE(input.bindingsSeen());
    hotkey.setDictationActive(true);  // as the controller does when recording starts
    fire("nop talvo-release", 2);
    ASSERT_TRUE(sway.waitForCommands(commands + 1));
    EXPECT_EQ(sway.commands().back(), "mode \"talvo\"");
    hotkey.setDictationActive(false);
    ASSERT_TRUE(sway.waitForCommands(commands + 2));
    EXPECT_EQ(sway.commands().back(), "mode default");
    EXPECT_EQ(sway.commands().size(), commands + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"press", "release"}));

    // After a letter, Shift or Escape sway reports no release of the chord: the first key let
    // go after them (their own release binding) ends the hold, with the route they chose.
    const struct {
        std::vector<std::string> bindings;
        std::vector<std::string> expected;
    } cases[] = {
        {{"nop talvo-key e", "nop talvo-key-release e"},
         {"press", "letter+e", "letter-", "release"}},
        {{"nop talvo-shift-press", "nop talvo-shift-release"}, {"press", "shift+", "release"}},
        {{"nop talvo-escape"}, {"press", "cancel", "release"}},
    };
    for (const auto& c : cases) {
        events.clear();
        press();
        hotkey.setDictationActive(true);
        for (const std::string& binding : c.bindings) {
            sway.fire(binding);
        }
        ASSERT_TRUE(queue.runUntil([&] { return events.size() >= c.expected.size(); }))
            << c.bindings.front();
        queue.runUntilIdle();
        hotkey.setDictationActive(false);
        EXPECT_EQ(events, c.expected) << c.bindings.front();
        EXPECT_FALSE(hotkey.activeChord()) << c.bindings.front();
    }

    // A dictation begun by command (a binding of the user's running talvo --toggle) keeps the
    // user's bindings, the one that finishes it among them: no mode.
    const std::size_t before = sway.commands().size();
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    hotkey.setDictationActive(true);
    EXPECT_EQ(sway.commands().size(), before);
    EXPECT_TRUE(hotkey.carryOut(HoldCommand::toggle));
    hotkey.setDictationActive(false);
    EXPECT_EQ(sway.commands().size(), before);
}

TEST_F(SwayInputTest, AnotherBindingInterruptsAndAChordWithShiftLetsGoOfShiftWithIt) {
    ASSERT_TRUE(hotkey.install());
    press();
    fire("exec foot", 2);
    sway.fire("nop talvo-release");
    // The next press begins a chord only once that release was heard.
    sway.fire("nop talvo-press");
    ASSERT_TRUE(queue.runUntil([&] { return hotkey.pendingChord().has_value(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"press", "interrupted"}));
    fire("nop talvo-release", 2);
    ASSERT_TRUE(queue.runUntil([&] { return !hotkey.pendingChord().has_value(); }));

    // Pressed with Shift already down: the assistant; its release ends Shift too, so the next
    // chord is a plain one.
    events.clear();
    press("nop talvo-press shift");
    fire("nop talvo-release", 3);
    press();
    // A press while held: the release went unreported, so that hold ends and a new one begins.
    press();
    EXPECT_EQ(events, (std::vector<std::string>{"press", "shift+", "release", "press", "release",
                                                "press"}));
}

TEST(SwayInputAloneTest, TheTreeAndTheOutputsTellTheFocusedWindowAndOutput) {
    FakeSway sway(socketPath());
    SwayInput input(socketPath().string());
    ASSERT_TRUE(input.listening());
    EXPECT_EQ(input.focusedWindow(), std::nullopt);
    EXPECT_FALSE(input.focusedOutput().has_value());
    sway.setOutputs(
        R"([{"name":"HEADLESS-1","focused":false,"rect":{"x":0,"y":0,"width":1280,"height":720}},
                        {"name":"HEADLESS-2","focused":true,"rect":{"x":1280,"y":0,"width":800,"height":600}}])");
    // A Wayland window names its application; an XWayland one its class, floating or not.
    sway.setTree(R"({"nodes":[{"nodes":[{"focused":false,"app_id":"foot"}]}],
                     "floating_nodes":[{"focused":true,"shell":"xwayland",
                       "window_properties":{"instance":"xterm","class":"XTerm"}}]})");
    ASSERT_TRUE(input.focusedOutput().has_value());
    EXPECT_EQ(input.focusedOutput()->name, "HEADLESS-2");
    EXPECT_EQ(input.focusedOutput()->frame, (Rect{1280, 0, 800, 600}));
    const std::optional<FocusedWindow> window = input.focusedWindow();
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->windowClass.className, "XTerm");
    EXPECT_TRUE(window->xwayland);
    sway.setTree(R"({"nodes":[{"focused":true,"app_id":"foot"}]})");
    EXPECT_EQ(input.focusedWindow()->windowClass.instance, "foot");
    std::filesystem::remove(socketPath());
}

TEST(SwayInputAloneTest, NoSocketOrAGarbledOneListensToNothingAndNeverCrashes) {
    SwayInput nowhere((std::filesystem::path(::testing::TempDir()) / "no-sway.sock").string());
    EXPECT_FALSE(nowhere.listening());
    EXPECT_FALSE(nowhere.add([](const ModifierEvent&) {}));
    EXPECT_EQ(
        nowhere.create([](KeyEventType, std::uint64_t, KeyCode) { return TapVerdict::letThrough; }),
        nullptr);

    ScopedLogCapture logs;
    {
        // A Talvo that ended in its mode: the next one leaves it.
        FakeSway sway(socketPath());
        sway.setMode("talvo");
        {
            SwayInput input(socketPath().string());
            EXPECT_EQ(sway.commands(), std::vector<std::string>{"mode default"});
        }
        std::filesystem::remove(socketPath());
    }
    {
        const std::size_t ended = logs->count("Sway", "the binding events ended");
        FakeSway sway(socketPath());
        SwayInput input(socketPath().string());
        ASSERT_TRUE(input.listening());
        sway.garble();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (logs->count("Sway", "the binding events ended") == ended &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(logs->count("Sway", "the binding events ended"), ended + 1);
    }
    std::filesystem::remove(socketPath());
}

}  // namespace
}  // namespace talvo::testing
