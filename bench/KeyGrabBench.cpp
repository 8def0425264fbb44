// What the key tap costs the keys a user types, on the X server and window manager
// with-desktop.sh provides: the time from XTest's key press leaving this process to the KeyPress
// reaching the focused window, for a plain letter with no tap (the baseline), the same letter
// with the tap enabled (it claims only the chord's letters, so this should cost nothing), and a
// chord letter the tap claims and lets through, which the server holds until the tap's thread has
// answered and replayed it.
//
// Usage: talvo_keygrab_bench [keystrokes of each kind]

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/X11KeyTap.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace talvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keystrokes between one tap's creation and the next: the kinds take turns in blocks this long,
// so that whatever else the machine does weighs on each kind alike.
constexpr int kBlock = 20;
constexpr auto kEventLimit = 2s;

struct Summary {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[values.size() * 9 / 10], values.back()};
}

// A connection that types with XTest, as a keyboard would, and a focused window of its own that
// shows when applications receive the keys.
class Keyboard {
  public:
    Keyboard() {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            throw std::runtime_error("needs an X server: run under with-desktop.sh");
        }
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
            throw std::runtime_error("the X server has no XTest");
        }
    }
    ~Keyboard() {
        for (unsigned keycode : held_) {
            XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        }
        if (target_ != 0) {
            XDestroyWindow(display_, target_);
        }
        XSync(display_, False);
        XCloseDisplay(display_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    unsigned keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }

    // Maps a window and gives it the keyboard focus.
    void focusNewWindow() {
        target_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        std::string instance = "talvo-target";
        std::string className = "TalvoTarget";
        XClassHint hint{instance.data(), className.data()};
        XSetClassHint(display_, target_, &hint);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, target_, &hints);
        XSelectInput(display_, target_, KeyPressMask | KeyReleaseMask);
        XMapWindow(display_, target_);
        XSync(display_, False);
        // Focus takes a viewable window, which it is once the window manager has framed it.
        if (!waitUntil([&] {
                XWindowAttributes attributes{};
                XGetWindowAttributes(display_, target_, &attributes);
                return attributes.map_state == IsViewable;
            }) ||
            !waitUntil([&] {
                XSetInputFocus(display_, target_, RevertToPointerRoot, CurrentTime);
                XSync(display_, False);
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display_, &focus, &revert);
                return focus == target_;
            })) {
            throw std::runtime_error("the target window did not get the focus");
        }
        drain();
    }

    // Milliseconds from sending the press of `keysym`, with `modifiers` already down, to the
    // target window receiving it. Every key is up again, and the window has seen so, on return.
    double timePress(std::initializer_list<KeySym> modifiers, KeySym keysym) {
        for (KeySym modifier : modifiers) {
            send(modifier, true);
            awaitEvent(KeyPress, modifier);
        }
        const unsigned code = keycode(keysym);
        const Clock::time_point sent = Clock::now();
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XFlush(display_);
        held_.push_back(code);
        const Clock::time_point received = awaitEvent(KeyPress, keysym);

        send(keysym, false);
        KeySym last = keysym;
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            send(*it, false);
            last = *it;
        }
        awaitEvent(KeyRelease, last);
        return std::chrono::duration<double, std::milli>(received - sent).count();
    }

  private:
    template <class Predicate>
    static bool waitUntil(Predicate done) {
        const auto deadline = Clock::now() + kEventLimit;
        while (!done()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void send(KeySym keysym, bool down) {
        const unsigned code = keycode(keysym);
        XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
        XFlush(display_);
        if (down) {
            held_.push_back(code);
        } else if (auto found = std::find(held_.begin(), held_.end(), code); found != held_.end()) {
            held_.erase(found);
        }
    }

    // Reads the connection until the target window gets `type` for `keysym`, and returns when it
    // was read. The socket is waited on, not slept on, so the time is the event's, not a tick's.
    Clock::time_point awaitEvent(int type, KeySym keysym) {
        const unsigned code = keycode(keysym);
        const int fd = ConnectionNumber(display_);
        const auto deadline = Clock::now() + kEventLimit;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == type && event.xkey.window == target_ &&
                    event.xkey.keycode == code) {
                    return Clock::now();
                }
            }
            if (Clock::now() >= deadline) {
                throw std::runtime_error(std::string("the target window never received the ") +
                                         (type == KeyPress ? "press" : "release") + " of " +
                                         XKeysymToString(keysym) + " (did it lose the focus?)");
            }
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, 1);
        }
    }

    void drain() {
        XSync(display_, False);
        XEvent event;
        while (XPending(display_) > 0) {
            XNextEvent(display_, &event);
        }
    }

    Display* display_ = nullptr;
    Window target_ = 0;
    std::vector<unsigned> held_;
};

// The pause between keystrokes: an idle server each time, at no fixed rhythm.
void rest(int keystroke) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + keystroke * 7 % 5));
}

void print(const char* what, const std::vector<double>& values) {
    const Summary summary = summarize(values);
    std::printf("%s: median %.3f ms, p90 %.3f ms, max %.3f ms\n", what, summary.median, summary.p90,
                summary.max);
}

void measure(int keystrokes) {
    Keyboard keyboard;
    keyboard.focusNewWindow();
    // A handler that answers at once and lets every key through, so the chord letter costs the
    // claim and the replay alone; it counts the presses that reached it.
    std::atomic<int> answered{0};
    const KeyEventTapFactory::Handler handler = [&](KeyEventType type, std::uint64_t,
                                                    talvo::KeyCode) {
        if (type == KeyEventType::keyDown) {
            ++answered;
        }
        return TapVerdict::letThrough;
    };
    X11KeyTapFactory factory;

    // The first keystrokes load what later ones reuse (Xlib's keymap, the server's paths).
    keyboard.timePress({}, XK_m);
    keyboard.timePress({XK_Control_L, XK_Alt_L}, XK_j);

    std::vector<double> untapped;
    std::vector<double> plain;
    std::vector<double> chord;
    for (int done = 0; done < keystrokes; done += kBlock) {
        const int count = std::min(kBlock, keystrokes - done);
        for (int i = 0; i < count; ++i) {
            untapped.push_back(keyboard.timePress({}, XK_m));
            rest(done + i);
        }
        std::unique_ptr<KeyEventTap> tap = factory.create(handler);
        if (!tap) {
            throw std::runtime_error("no key tap: no X display");
        }
        tap->enable();
        for (int i = 0; i < count; ++i) {
            plain.push_back(keyboard.timePress({}, XK_m));
            rest(done + i);
            chord.push_back(keyboard.timePress({XK_Control_L, XK_Alt_L}, XK_j));
            rest(done + i + 1);
        }
        tap->remove();
    }
    // Exactly the chord's presses went through the handler: the plain letter never did.
    if (answered.load() != keystrokes) {
        throw std::runtime_error("the tap answered " + std::to_string(answered.load()) +
                                 " presses for " + std::to_string(keystrokes) +
                                 " chord keystrokes");
    }

    std::printf("key press to the focused window, %d keystrokes of each kind\n", keystrokes);
    print("(a) m, tap enabled (not claimed)", plain);
    print("(b) m, no tap", untapped);
    print("(c) Ctrl+Alt+j, claimed and replayed", chord);
    const Summary a = summarize(plain);
    const Summary b = summarize(untapped);
    const Summary c = summarize(chord);
    std::printf("extra latency a - b: median %+.3f ms, p90 %+.3f ms\n", a.median - b.median,
                a.p90 - b.p90);
    std::printf("extra latency c - b: median %+.3f ms, p90 %+.3f ms\n", c.median - b.median,
                c.p90 - b.p90);
}

}  // namespace

int main(int argc, char** argv) {
    const int keystrokes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Only trouble is worth a line here.
    setLogSink(std::make_shared<StderrLogSink>(LogLevel::error));
    try {
        measure(keystrokes);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
