#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/HotkeyPorts.h"
#include "platform/x11/X11Support.h"

union _XEvent;

namespace talvo {

class X11KeyTap;

// What a factory shares with the taps it made: the Fn substitute, and the live taps, so a new
// substitute reaches them.
struct X11KeyTapRegistry {
    std::mutex mutex;
    FnSubstitute substitute = FnSubstitute::none;
    std::vector<X11KeyTap*> taps;
};

// X has no tap that sees every key: this one claims, with passive grabs on the root window, the
// keys the hotkey may want to swallow — the letters and digits bound to commands under the
// chord's modifiers, and Escape while a dictation runs — so keys it never claims reach
// applications untouched, and editors keep their Control+Alt shortcuts. A claimed
// press freezes the keyboard until the handler has answered: a swallowed key goes nowhere, one let
// through is replayed to the focused window as if it had never been claimed.
//
// The tap has an X connection and a thread of its own, the only thread that uses the connection;
// the other methods hand it commands. Its handler runs on that thread. The tap must not be
// destroyed from its own handler.
class X11KeyTap final : public KeyEventTap {
  public:
    X11KeyTap(KeyEventTapFactory::Handler handler, std::unique_ptr<X11Connection> connection,
              std::shared_ptr<X11KeyTapRegistry> registry);
    ~X11KeyTap() override;
    X11KeyTap(const X11KeyTap&) = delete;
    X11KeyTap& operator=(const X11KeyTap&) = delete;

    // These return once the grabs are in place (or after 2 s, logged, if the thread is stuck).
    void enable() override;
    void disable() override;
    void remove() override;
    void setDictationActive(bool active) override;
    void setClaimedKeys(const std::set<KeyCode>& keyCodes) override;
    void setFnHeld(bool held) override;

    // Also grabs the chord letters under the substitute's modifier when that is one X can tell
    // apart (Super); returns at once.
    void setFnSubstitute(FnSubstitute substitute);

    // The key combinations another client holds, as "Ctrl+Alt+K", from the latest grabs.
    std::vector<std::string> refusedGrabs() const;

  private:
    enum class CommandKind {
        enable = 1,
        disable,
        dictationActive,
        fnSubstitute,
        claimedKeys,
        fnHeld,
        stop
    };
    struct Command {
        CommandKind kind = CommandKind::enable;
        bool active = false;
        FnSubstitute substitute = FnSubstitute::none;
        std::set<KeyCode> keys;
    };
    // The modifier bits of this server's keymap.
    struct Masks {
        unsigned option = 0;
        unsigned fn = 0;
        // The bit of a substitute that shares it with Control or Alt (Right Ctrl).
        unsigned sharedFn = 0;
        unsigned numLock = 0;
    };

    void send(const Command& command, bool wait);
    bool onTapThread() const { return std::this_thread::get_id() == threadId_.load(); }
    void unregister();

    // The tap's thread.
    void run();
    void applyCommands();
    void apply(const Command& command);
    void handleEvent(_XEvent& event);
    // A key went up: reported when it was one swallowed on its way down.
    void released(unsigned xKeyCode);
    void regrab();
    void grabLetters();
    void grabEscape();
    void ungrabEscape();
    void maskSuperTap();
    void ungrabAll();
    std::vector<unsigned> grab(unsigned xKeyCode, const std::vector<unsigned>& combinations,
                               const std::vector<unsigned>& lockStates);
    std::vector<unsigned> chordCombinations() const;
    std::vector<unsigned> lockStates() const;
    std::uint64_t flagsForState(unsigned state) const;
    void publishRefused();

    KeyEventTapFactory::Handler handler_;
    std::shared_ptr<X11KeyTapRegistry> registry_;
    WakeFd wake_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> removed_{false};
    std::mutex removeMutex_;

    std::mutex commandsMutex_;
    std::condition_variable commandsApplied_;
    std::deque<Command> commands_;
    std::uint64_t submitted_ = 0;
    std::uint64_t applied_ = 0;
    bool alive_ = true;

    mutable std::mutex refusedMutex_;
    std::vector<std::string> refused_;

    // Used on the tap's thread only.
    std::unique_ptr<X11Connection> connection_;
    FnSubstitute substitute_ = FnSubstitute::none;
    bool enabled_ = false;
    bool dictationActive_ = false;
    bool escapeGrabbed_ = false;
    bool fnHeld_ = false;
    std::set<KeyCode> claimed_;
    bool quit_ = false;
    Masks masks_;
    unsigned escapeKeyCode_ = 0;
    // The layout group in use, followed through XKB's notifications.
    std::optional<int> xkbEventBase_;
    // XInput's opcode, for the raw releases of keys swallowed; none without XInput 2.
    std::optional<int> rawOpcode_;
    // The keys swallowed on their way down and not yet released, with their flags then.
    std::map<unsigned, std::uint64_t> swallowed_;
    unsigned group_ = 0;
    // The core's key code of every X key code claimed.
    std::map<unsigned, KeyCode> keys_;
    std::vector<std::string> refusedLetters_;
    std::vector<std::string> refusedEscape_;
};

class X11KeyTapFactory final : public KeyEventTapFactory {
  public:
    explicit X11KeyTapFactory(FnSubstitute substitute = FnSubstitute::none);

    std::unique_ptr<KeyEventTap> create(Handler handler) override;

    // Reaches the live taps too.
    void setFnSubstitute(FnSubstitute substitute);
    // The combinations the live taps could not claim, for the settings.
    std::vector<std::string> refusedGrabs() const;

  private:
    std::shared_ptr<X11KeyTapRegistry> registry_;
};

}  // namespace talvo
