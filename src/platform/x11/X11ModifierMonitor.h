#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "input/HotkeyPorts.h"
#include "platform/x11/X11Support.h"

namespace talvo {

// Which of the hotkey's modifier keys are down, from raw presses and releases that may arrive
// twice: only a press of a released key or a release of a held one is a change.
class ModifierTracker {
  public:
    // The change a press of X key `xKeyCode`, standing for `key`, makes.
    std::optional<ModifierEvent> press(unsigned xKeyCode, KeyCode key);
    // The change a release makes; the key is the one its press stood for.
    std::optional<ModifierEvent> release(unsigned xKeyCode);
    // Marks a key down without reporting it, for keys already held when listening starts.
    void seed(unsigned xKeyCode, KeyCode key);
    // The flags of the keys held now.
    std::uint64_t flags() const;

  private:
    std::array<std::optional<KeyCode>, 256> held_{};
};

// The modifier keys of the whole X session, from XInput2 raw key events on a connection and a
// thread of its own. The thread runs while there are handlers. Raw events reach every client
// whoever grabs the keyboard, except the client holding the grab, which is why the key tap has a
// connection of its own.
class X11ModifierMonitor final : public ModifierMonitor {
  public:
    explicit X11ModifierMonitor(FnSubstitute substitute = FnSubstitute::none);
    ~X11ModifierMonitor() override;
    X11ModifierMonitor(const X11ModifierMonitor&) = delete;
    X11ModifierMonitor& operator=(const X11ModifierMonitor&) = delete;

    // Handlers run on the monitor's thread. A handler may remove handlers, but must not add one.
    std::optional<Token> add(Handler handler) override;
    void remove(Token token) override;

    // Whether the session's key events can be watched: XInput2 is there and takes the selection.
    bool rawEventsAvailable();

    // Takes effect from the next press; a key held meanwhile is released as what it was pressed
    // as.
    void setFnSubstitute(FnSubstitute substitute);
    FnSubstitute fnSubstitute() const { return substitute_.load(); }

  private:
    bool start();
    void stop();
    void run(std::unique_ptr<X11Connection> connection, int xiOpcode, ModifierTracker tracker);
    void handleRawKey(_XDisplay* display, ModifierTracker& tracker, unsigned xKeyCode, bool down);
    // Lets go of a key that the paste pressed again after the user had let go of it.
    static void releaseAgain(_XDisplay* display, unsigned xKeyCode, int device);
    void dispatch(const ModifierEvent& event);
    bool onMonitorThread() const { return std::this_thread::get_id() == threadId_.load(); }

    std::atomic<FnSubstitute> substitute_;
    // Used on the monitor's thread only: the layout group in use and its letters' keys.
    unsigned group_ = 0;
    std::map<unsigned, KeyCode> tableKeys_;
    WakeFd wake_;

    // Held to start and stop the thread; the thread itself never takes it.
    std::mutex lifecycleMutex_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> stopRequested_{false};
    // A handler removed the last handler from the monitor's own thread.
    std::atomic<bool> emptiedFromThread_{false};

    // Held around every handler call, so a removed handler is never called after remove()
    // returns; recursive for handlers that remove handlers.
    std::recursive_mutex handlersMutex_;
    std::map<Token, Handler> handlers_;
    Token nextToken_ = 1;
    // Whether the thread is listening; changes under handlersMutex_.
    std::atomic<bool> running_{false};
};

}  // namespace talvo
