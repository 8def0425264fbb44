#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/TextInjector.h"
#include "input/KeyCodes.h"
#include "platform/x11/X11KeyTap.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11ModifierMonitor.h"
#include "platform/x11/X11Support.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace talvo {
namespace {

using namespace std::chrono_literals;
using Changes = std::vector<std::pair<KeyCode, std::uint64_t>>;
using TapEvents = std::vector<std::tuple<KeyEventType, std::uint64_t, KeyCode>>;
// A key press a window received: its keysym and the modifiers that matter here.
using Presses = std::vector<std::pair<KeySym, unsigned>>;

constexpr std::uint64_t kChord = kModifierControl | kModifierOption;
constexpr unsigned kModifiersSeen = ShiftMask | ControlMask | Mod1Mask;

// Polls `done` until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

KeyCode key(char32_t character) {
    return keyCodeForCharacter(character).value();
}

// What a monitor's handler was told, from its thread: the modifier changes, and apart from them
// the other keys and buttons pressed.
class ModifierLog {
  public:
    ModifierMonitor::Handler handler() {
        return [this](const ModifierEvent& event) {
            std::lock_guard lock(mutex_);
            if (event.kind == InputKind::modifier) {
                changes_.emplace_back(event.keyCode, event.flags);
            } else {
                others_.emplace_back(event.kind, event.keyCode, event.flags);
            }
        };
    }
    Changes changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>> others() {
        std::lock_guard lock(mutex_);
        return others_;
    }
    std::size_t size() { return changes().size(); }
    void clear() {
        std::lock_guard lock(mutex_);
        changes_.clear();
        others_.clear();
    }

  private:
    std::mutex mutex_;
    Changes changes_;
    std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>> others_;
};

// What a tap's handler saw; it swallows every key but `letThrough`.
class TapLog {
  public:
    std::atomic<KeyCode> letThrough{0xFFFF};

    KeyEventTapFactory::Handler handler() {
        return [this](KeyEventType type, std::uint64_t flags, KeyCode keyCode) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(type, flags, keyCode);
            return keyCode == letThrough.load() ? TapVerdict::letThrough : TapVerdict::swallow;
        };
    }
    TapEvents events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events once `count` have come, or what came within the wait: a swallowed key's
    // release reaches the tap on a path of its own, after the focused window has moved on.
    TapEvents events(std::size_t count) {
        waitUntil([&] { return size() >= count; });
        return events();
    }
    std::size_t size() { return events().size(); }

  private:
    std::mutex mutex_;
    TapEvents events_;
};

// Owns a connection of the test's own that types with XTest, as a keyboard would, and a focused
// window that shows what applications receive.
class X11KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "needs an X server: run under with-desktop.sh";
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor));
    }

    void TearDown() override {
        if (display_ == nullptr) {
            return;
        }
        for (unsigned keycode : held_) {
            XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        }
        if (keyboard_ != nullptr) {
            for (unsigned keycode : heldOnKeyboard_) {
                XTestFakeDeviceKeyEvent(display_, keyboard_, keycode, False, nullptr, 0,
                                        CurrentTime);
            }
            XCloseDevice(display_, keyboard_);
        }
        for (Window window : windows_) {
            XDestroyWindow(display_, window);
        }
        XSync(display_, False);
        XCloseDisplay(display_);
    }

    unsigned keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }

    void press(KeySym keysym) {
        XTestFakeKeyEvent(display_, keycode(keysym), True, CurrentTime);
        XSync(display_, False);
        held_.push_back(keycode(keysym));
    }

    void release(KeySym keysym) {
        XTestFakeKeyEvent(display_, keycode(keysym), False, CurrentTime);
        XSync(display_, False);
        if (auto found = std::find(held_.begin(), held_.end(), keycode(keysym));
            found != held_.end()) {
            held_.erase(found);
        }
    }

    // The X server's own keyboard, standing for a real one: its keys are its own, apart from
    // those XTest's device holds. None when the server has no such device.
    XDevice* keyboard() {
        if (keyboard_ == nullptr) {
            int count = 0;
            XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
            for (int index = 0; index < count && keyboard_ == nullptr; ++index) {
                if (devices[index].use == XISlaveKeyboard &&
                    std::string(devices[index].name).find("XTEST") == std::string::npos) {
                    keyboard_ = XOpenDevice(display_, static_cast<XID>(devices[index].deviceid));
                }
            }
            XIFreeDeviceInfo(devices);
        }
        return keyboard_;
    }

    void pressOnKeyboard(KeySym keysym) {
        XTestFakeDeviceKeyEvent(display_, keyboard(), keycode(keysym), True, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
        heldOnKeyboard_.push_back(keycode(keysym));
    }

    void releaseOnKeyboard(KeySym keysym) {
        XTestFakeDeviceKeyEvent(display_, keyboard(), keycode(keysym), False, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
        std::erase(heldOnKeyboard_, keycode(keysym));
    }

    void type(std::initializer_list<KeySym> modifiers, KeySym keysym) {
        for (KeySym modifier : modifiers) {
            press(modifier);
        }
        press(keysym);
        release(keysym);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            release(*it);
        }
    }

    bool keyIsDown(KeySym keysym) {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        const unsigned code = keycode(keysym);
        return ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1U) != 0;
    }

    // Maps a window with this WM_CLASS and gives it the keyboard focus.
    void focusNewWindow(const char* instance, const char* className) {
        const Window window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
        windows_.push_back(window);
        std::string instanceName = instance;
        std::string classNameCopy = className;
        XClassHint hint{instanceName.data(), classNameCopy.data()};
        XSetClassHint(display_, window, &hint);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, window, &hints);
        XSelectInput(display_, window, KeyPressMask);
        XMapWindow(display_, window);
        XSync(display_, False);
        // Focus takes a viewable window, which it is once the window manager has framed it.
        ASSERT_TRUE(waitUntil([&] {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display_, window, &attributes);
            return attributes.map_state == IsViewable;
        }));
        ASSERT_TRUE(waitUntil([&] {
            XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
            XSync(display_, False);
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(display_, &focus, &revert);
            return focus == window;
        }));
        target_ = window;
        received_.clear();
    }

    // The letters, digits, Escape and Insert the focused window received so far.
    Presses received() {
        XEvent event;
        while (XCheckTypedWindowEvent(display_, target_, KeyPress, &event)) {
            // As the application reads it: in the event's layout group, first level.
            KeySym keysym = NoSymbol;
            unsigned consumed = 0;
            XkbLookupKeySym(display_, static_cast<::KeyCode>(event.xkey.keycode),
                            event.xkey.state & (3U << 13), &consumed, &keysym);
            if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_0 && keysym <= XK_9) ||
                keysym == XK_Escape || keysym == XK_Insert) {
                received_.emplace_back(keysym, event.xkey.state & kModifiersSeen);
            }
        }
        return received_;
    }

    std::size_t receivedCount(KeySym keysym) {
        const Presses presses = received();
        return static_cast<std::size_t>(
            std::count_if(presses.begin(), presses.end(),
                          [&](const auto& press) { return press.first == keysym; }));
    }

    // Types a plain "m" and waits for the focused window to receive it: every key typed before
    // has been delivered, or swallowed, by then.
    void settle() {
        const std::size_t before = receivedCount(XK_m);
        type({}, XK_m);
        ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_m) > before; }));
    }

    Display* display_ = nullptr;
    Window target_ = 0;
    std::vector<Window> windows_;
    std::vector<unsigned> held_;
    XDevice* keyboard_ = nullptr;
    std::vector<unsigned> heldOnKeyboard_;
    Presses received_;
};

TEST(X11ModifierMapping, KeysymsBecomeTheHotkeysModifierKeys) {
    struct Case {
        KeySym keysym;
        FnSubstitute substitute;
        std::optional<KeyCode> expected;
    };
    const Case cases[] = {
        {XK_Shift_L, FnSubstitute::none, kKeyCodeShiftLeft},
        {XK_Shift_R, FnSubstitute::none, kKeyCodeShiftRight},
        {XK_Control_L, FnSubstitute::none, kKeyCodeControlLeft},
        {XK_Control_R, FnSubstitute::none, kKeyCodeControlRight},
        {XK_Alt_L, FnSubstitute::none, kKeyCodeOptionLeft},
        {XK_Meta_L, FnSubstitute::none, kKeyCodeOptionLeft},
        {XK_Alt_R, FnSubstitute::none, kKeyCodeOptionRight},
        {XK_Meta_R, FnSubstitute::none, kKeyCodeOptionRight},
        {XK_ISO_Level3_Shift, FnSubstitute::none, kKeyCodeOptionRight},
        {XF86XK_WakeUp, FnSubstitute::none, kKeyCodeFn},
        {XK_Super_L, FnSubstitute::none, std::nullopt},
        {XK_a, FnSubstitute::none, std::nullopt},
        // The substitute acts as Fn instead of as itself; the other keys keep their meaning.
        {XK_Control_R, FnSubstitute::rightControl, kKeyCodeFn},
        {XK_Control_L, FnSubstitute::rightControl, kKeyCodeControlLeft},
        {XK_Super_L, FnSubstitute::leftSuper, kKeyCodeFn},
        {XK_Super_R, FnSubstitute::leftSuper, std::nullopt},
        {XK_Super_R, FnSubstitute::rightSuper, kKeyCodeFn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(modifierKeyForKeysym(c.keysym, c.substitute), c.expected)
            << "keysym " << c.keysym << " with substitute " << fnSubstituteName(c.substitute);
    }
    for (FnSubstitute substitute : {FnSubstitute::none, FnSubstitute::rightControl,
                                    FnSubstitute::leftSuper, FnSubstitute::rightSuper}) {
        EXPECT_EQ(fnSubstituteFromName(fnSubstituteName(substitute)), substitute);
    }
    EXPECT_EQ(fnSubstituteFromName("capsLock"), std::nullopt);
}

TEST(X11ModifierTracker, ReportsOnlyRealChangesWithTheFlagsOfEveryKeyHeld) {
    struct Step {
        bool down;
        unsigned xKeyCode;
        KeyCode key;
        std::optional<std::pair<KeyCode, std::uint64_t>> expected;
    };
    const Step steps[] = {
        {true, 37, kKeyCodeControlLeft, {{kKeyCodeControlLeft, kModifierControl}}},
        {true, 37, kKeyCodeControlLeft, std::nullopt},  // a repeated press
        {true, 105, kKeyCodeControlRight, {{kKeyCodeControlRight, kModifierControl}}},
        // Control stays on while the other Control key is down.
        {false, 37, 0, {{kKeyCodeControlLeft, kModifierControl}}},
        {false, 37, 0, std::nullopt},  // a repeated release
        {true, 64, kKeyCodeOptionLeft, {{kKeyCodeOptionLeft, kChord}}},
        {false, 105, 0, {{kKeyCodeControlRight, kModifierOption}}},
        {false, 64, 0, {{kKeyCodeOptionLeft, 0}}},
        {true, 999, kKeyCodeShiftLeft, std::nullopt},
    };
    ModifierTracker tracker;
    int index = 0;
    for (const Step& step : steps) {
        const std::optional<ModifierEvent> change =
            step.down ? tracker.press(step.xKeyCode, step.key) : tracker.release(step.xKeyCode);
        std::optional<std::pair<KeyCode, std::uint64_t>> actual;
        if (change) {
            actual.emplace(change->keyCode, change->flags);
        }
        EXPECT_EQ(actual, step.expected) << "step " << index;
        ++index;
    }

    // A key seeded as held counts in the flags, and its release is a change.
    ModifierTracker seeded;
    seeded.seed(50, kKeyCodeShiftLeft);
    EXPECT_EQ(seeded.flags(), kModifierShift);
    ASSERT_TRUE(seeded.press(64, kKeyCodeOptionLeft));
    const std::optional<ModifierEvent> released = seeded.release(50);
    ASSERT_TRUE(released);
    EXPECT_EQ(std::make_pair(released->keyCode, released->flags),
              std::make_pair(kKeyCodeShiftLeft, kModifierOption));
}

TEST_F(X11KeyboardTest, MonitorReportsEachRealChangeOfTheModifierKeys) {
    X11ModifierMonitor monitor;
    EXPECT_TRUE(monitor.rawEventsAvailable());
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);

    press(XK_Control_L);
    press(XK_Alt_L);
    release(XK_Alt_L);
    release(XK_Control_L);
    release(XK_Control_L);  // again
    // Raw events come in order: once Shift's arrive, the repeated release has had its turn.
    press(XK_Shift_L);
    release(XK_Shift_L);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 6; })) << log.size();
    EXPECT_EQ(log.changes(), (Changes{
                                 {kKeyCodeControlLeft, kModifierControl},
                                 {kKeyCodeOptionLeft, kChord},
                                 {kKeyCodeOptionLeft, kModifierControl},
                                 {kKeyCodeControlLeft, 0},
                                 {kKeyCodeShiftLeft, kModifierShift},
                                 {kKeyCodeShiftLeft, 0},
                             }));
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, MonitorReportsEveryOtherKeyAndButtonPressedButNotLocksOrOurOwnKeys) {
    X11ModifierMonitor monitor;
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);

    press(XK_Control_L);
    press(XK_Alt_L);
    type({}, XK_Right);
    type({XK_Shift_L}, XK_k);
    type({}, XK_Escape);
    type({}, XK_Caps_Lock);
    type({}, XK_Caps_Lock);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    release(XK_Alt_L);
    release(XK_Control_L);
    // The user's keys are in before the poster says which keys will be its own.
    ASSERT_TRUE(waitUntil([&] { return log.changes().size() >= 6; })) << log.size();
    // A paste's keys are the poster's, not another shortcut.
    X11KeystrokePoster poster;
    ASSERT_TRUE(poster.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag));
    press(XK_Shift_L);
    release(XK_Shift_L);
    // Raw events come in order: once this Shift is in, everything before it is.
    ASSERT_TRUE(waitUntil([&] { return log.changes().size() >= 8; })) << log.size();
    using Others = std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>>;
    EXPECT_EQ(log.others(), (Others{
                                {InputKind::keyPress, kKeyCodeUnknown, kChord},
                                {InputKind::keyPress, key(U'k'), kChord | kModifierShift},
                                {InputKind::keyPress, kKeyCodeEscape, kChord},
                                {InputKind::buttonPress, 0, kChord},
                            }));
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, MonitorSeesKeysHeldBeforeItStartsAndStopsCallingARemovedHandler) {
    press(XK_Control_L);
    ASSERT_TRUE(waitUntil([&] { return keyIsDown(XK_Control_L); }));
    X11ModifierMonitor monitor;
    ModifierLog removed;
    ModifierLog kept;
    const std::optional<ModifierMonitor::Token> first = monitor.add(removed.handler());
    const std::optional<ModifierMonitor::Token> second = monitor.add(kept.handler());
    ASSERT_TRUE(first && second);

    press(XK_Alt_L);
    ASSERT_TRUE(waitUntil([&] { return removed.size() == 1 && kept.size() == 1; }));
    EXPECT_EQ(removed.changes(), (Changes{{kKeyCodeOptionLeft, kChord}}));

    monitor.remove(*first);
    release(XK_Alt_L);
    release(XK_Control_L);
    ASSERT_TRUE(waitUntil([&] { return kept.size() >= 3; })) << kept.size();
    EXPECT_EQ(kept.changes(), (Changes{
                                  {kKeyCodeOptionLeft, kChord},
                                  {kKeyCodeOptionLeft, kModifierControl},
                                  {kKeyCodeControlLeft, 0},
                              }));
    EXPECT_EQ(removed.size(), 1U);
    monitor.remove(*second);
}

TEST_F(X11KeyboardTest, MonitorTakesTheFnKeyAndTheChosenSubstituteForFn) {
    ASSERT_NE(keycode(XF86XK_WakeUp), 0U) << "the server's keymap has no XF86WakeUp key";
    X11ModifierMonitor monitor(FnSubstitute::rightControl);
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);

    type({}, XF86XK_WakeUp);
    type({}, XK_Control_R);
    // A press is read as what the substitute is when the monitor sees it.
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 4; })) << log.size();
    monitor.setFnSubstitute(FnSubstitute::none);
    type({}, XK_Control_R);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 6; })) << log.size();
    EXPECT_EQ(log.changes(), (Changes{
                                 {kKeyCodeFn, kModifierFn},
                                 {kKeyCodeFn, 0},
                                 {kKeyCodeFn, kModifierFn},
                                 {kKeyCodeFn, 0},
                                 {kKeyCodeControlRight, kModifierControl},
                                 {kKeyCodeControlRight, 0},
                             }));
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, TapSwallowsOrReplaysTheChordLettersAsTheHandlerSays) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    log.letThrough = key(U'j');
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({key(U'k'), key(U'j')});
    tap->enable();

    type({XK_Control_L, XK_Alt_L}, XK_k);
    type({}, XK_k);
    type({XK_Control_L, XK_Alt_L}, XK_j);
    ASSERT_NO_FATAL_FAILURE(settle());

    // Only the chord's keys reach the handler; the one let through is replayed, so its release
    // goes to the window with it.
    EXPECT_EQ(log.events(3), (TapEvents{
                                 {KeyEventType::keyDown, kChord, key(U'k')},
                                 {KeyEventType::keyUp, kChord, key(U'k')},
                                 {KeyEventType::keyDown, kChord, key(U'j')},
                             }));
    EXPECT_EQ(received(), (Presses{
                              {XK_k, 0},
                              {XK_j, ControlMask | Mod1Mask},
                              {XK_m, 0},
                          }));
    tap->remove();
}

TEST_F(X11KeyboardTest, TapClaimsOnlyTheLettersBoundToCommandsWithAndWithoutShift) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->enable();

    // Nothing bound: an editor's Control+Alt shortcuts reach it, with Shift too.
    type({XK_Control_L, XK_Alt_L}, XK_l);
    type({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_k);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(received(), (Presses{
                              {XK_l, ControlMask | Mod1Mask},
                              {XK_k, ControlMask | Mod1Mask | ShiftMask},
                              {XK_m, 0},
                          }));

    // Once L is bound it is claimed under the chord, with or without Shift; K still is not.
    tap->setClaimedKeys({key(U'l')});
    type({XK_Control_L, XK_Alt_L}, XK_l);
    type({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_l);
    type({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_k);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(log.events(4), (TapEvents{
                                 {KeyEventType::keyDown, kChord, key(U'l')},
                                 {KeyEventType::keyUp, kChord, key(U'l')},
                                 {KeyEventType::keyDown, kChord | kModifierShift, key(U'l')},
                                 {KeyEventType::keyUp, kChord | kModifierShift, key(U'l')},
                             }));
    EXPECT_EQ(receivedCount(XK_l), 1U);
    EXPECT_EQ(receivedCount(XK_k), 2U);

    // Unbound again: the application has its shortcut back.
    tap->setClaimedKeys({});
    type({XK_Control_L, XK_Alt_L}, XK_l);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(receivedCount(XK_l), 2U);
    EXPECT_EQ(log.size(), 4U);
    tap->remove();
}

TEST_F(X11KeyboardTest, KeysTypedWhileASwallowedLetterIsHeldReachTheApplication) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({key(U'k')});
    tap->enable();

    press(XK_Control_L);
    press(XK_Alt_L);
    press(XK_k);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 1; }));
    type({}, XK_l);
    ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_l) > 0; })) << "typed with K still down";
    // Let go of the chord first: the letter's release still counts as the command's.
    release(XK_Alt_L);
    release(XK_Control_L);
    release(XK_k);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log.events(2), (TapEvents{
                                 {KeyEventType::keyDown, kChord, key(U'k')},
                                 {KeyEventType::keyUp, kChord, key(U'k')},
                             }));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(received(), (Presses{{XK_l, ControlMask | Mod1Mask}, {XK_m, 0}}));
    tap->remove();
}

TEST_F(X11KeyboardTest, WithRightCtrlForFnItsLettersAreClaimedOnlyWhileItIsDown) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory(FnSubstitute::rightControl);
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({key(U'w')});
    tap->enable();

    // Right Ctrl held for a dictation: W is the command, not Control+W closing a tab.
    press(XK_Control_R);
    tap->setFnHeld(true);
    type({}, XK_w);
    release(XK_Control_R);
    tap->setFnHeld(false);
    // Either Control at any other time: the application's Control+W.
    type({XK_Control_L}, XK_w);
    type({XK_Control_R}, XK_w);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(log.events(2), (TapEvents{
                                 {KeyEventType::keyDown, kModifierControl | kModifierFn, key(U'w')},
                                 {KeyEventType::keyUp, kModifierControl | kModifierFn, key(U'w')},
                             }));
    EXPECT_EQ(received(), (Presses{{XK_w, ControlMask}, {XK_w, ControlMask}, {XK_m, 0}}));
    tap->remove();
}

// A desktop that opens its overview on a lone tap of Super holds Super's key: the tap is lone when
// Super goes up with no other key pressed since it went down.
TEST_F(X11KeyboardTest, ASuperKeyHeldForADictationIsNoLoneTapOfIt) {
    X11ModifierMonitor monitor;
    monitor.setFnSubstitute(FnSubstitute::leftSuper);
    ModifierLog others;
    const std::optional<ModifierMonitor::Token> token = monitor.add(others.handler());
    ASSERT_TRUE(token);
    X11KeyTapFactory factory(FnSubstitute::leftSuper);
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->enable();
    Display* desktop = XOpenDisplay(nullptr);
    ASSERT_NE(desktop, nullptr);
    const int super = static_cast<int>(keycode(XK_Super_L));
    XGrabKey(desktop, super, AnyModifier, DefaultRootWindow(desktop), False, GrabModeAsync,
             GrabModeAsync);
    XSync(desktop, False);
    // Whether the desktop saw Super go down and up with no other key pressed in between.
    const auto loneTap = [&] {
        bool lone = false;
        bool released = false;
        EXPECT_TRUE(waitUntil([&] {
            while (!released && XPending(desktop) > 0) {
                XEvent event;
                XNextEvent(desktop, &event);
                const bool isSuper = static_cast<int>(event.xkey.keycode) == super;
                if (event.type == KeyPress) {
                    lone = isSuper;
                } else if (event.type == KeyRelease && isSuper) {
                    released = true;
                }
            }
            return released;
        }));
        return lone;
    };

    for (const bool dictating : {false, true}) {
        SCOPED_TRACE(dictating ? "held for a dictation" : "tapped");
        press(XK_Super_L);
        if (dictating) {
            tap->setDictationActive(true);
        }
        release(XK_Super_L);
        tap->setDictationActive(false);
        EXPECT_EQ(loneTap(), !dictating);
    }
    EXPECT_TRUE(others.others().empty()) << "the key that masks the tap is not the user's";
    XUngrabKey(desktop, super, AnyModifier, DefaultRootWindow(desktop));
    XCloseDisplay(desktop);
    tap->remove();
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, TapClaimsEscapeOnlyWhileADictationRuns) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->enable();

    for (bool active : {false, true, false}) {
        SCOPED_TRACE(active ? "dictation running" : "no dictation");
        tap->setDictationActive(active);
        const TapEvents before = log.events();
        const std::size_t receivedBefore = receivedCount(XK_Escape);
        type({}, XK_Escape);
        ASSERT_NO_FATAL_FAILURE(settle());
        TapEvents expected = before;
        if (active) {
            expected.emplace_back(KeyEventType::keyDown, 0, kKeyCodeEscape);
            expected.emplace_back(KeyEventType::keyUp, 0, kKeyCodeEscape);
        }
        EXPECT_EQ(log.events(expected.size()), expected);
        EXPECT_EQ(receivedCount(XK_Escape) - receivedBefore, active ? 0U : 1U);
    }
    tap->remove();
}

TEST_F(X11KeyboardTest, TapReportsAKeyAnotherClientHoldsAndClaimsTheRest) {
    const Window root = DefaultRootWindow(display_);
    XGrabKey(display_, static_cast<int>(keycode(XK_q)), ControlMask | Mod1Mask, root, False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    ScopedLogCapture logs;
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({key(U'q'), key(U'k')});
    tap->enable();

    const std::vector<std::string> refused = factory.refusedGrabs();
    EXPECT_NE(std::find(refused.begin(), refused.end(), "Ctrl+Alt+Q"), refused.end());
    EXPECT_EQ(std::find(refused.begin(), refused.end(), "Ctrl+Alt+K"), refused.end());
    EXPECT_TRUE(logs->contains("X11Keyboard", LogLevel::defaultLevel,
                               "key grab refused (another application holds it): Ctrl+Alt+Q"));

    type({XK_Control_L, XK_Alt_L}, XK_k);
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log.events().front(), std::make_tuple(KeyEventType::keyDown, kChord, key(U'k')));

    tap->remove();
    EXPECT_TRUE(factory.refusedGrabs().empty()) << "a removed tap reports nothing";
    XUngrabKey(display_, static_cast<int>(keycode(XK_q)), ControlMask | Mod1Mask, root);
}

TEST_F(X11KeyboardTest, PosterTellsTheFocusedWindowsClassAndPostsEachPasteGesture) {
    X11KeystrokePoster poster;
    ASSERT_TRUE(poster.hasXTest());
    struct Case {
        const char* instance;
        const char* className;
        KeyCode key;
        std::uint64_t flags;
        std::pair<KeySym, unsigned> expected;
    };
    const Case cases[] = {
        {"talvo-target", "TalvoTarget", kKeyCodeV, TextInjector::kCommandFlag, {XK_v, ControlMask}},
        {"xfce4-terminal",
         "Xfce4-terminal",
         kKeyCodeV,
         TextInjector::kCommandFlag | kModifierShift,
         {XK_v, ControlMask | ShiftMask}},
        {"xterm", "XTerm", kKeyCodeInsert, kModifierShift, {XK_Insert, ShiftMask}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        ASSERT_NO_FATAL_FAILURE(focusNewWindow(c.instance, c.className));
        const std::optional<WindowClass> focused = poster.focusedWindowClass();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->instance, c.instance);
        EXPECT_EQ(focused->className, c.className);
        ASSERT_TRUE(poster.postKeystroke(c.key, c.flags));
        ASSERT_TRUE(waitUntil([&] { return !received().empty(); }));
        EXPECT_EQ(received(), (Presses{c.expected}));
    }

    // A key outside the table posts nothing.
    EXPECT_FALSE(poster.postKeystroke(kKeyCodeEscape, 0));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(receivedCount(XK_Escape), 0U);
}

// Two layouts, the second active.
class X11LayoutTest : public X11KeyboardTest {
  protected:
    void useLayouts(const std::string& layouts) {
        ASSERT_EQ(std::system(("setxkbmap -layout " + layouts).c_str()), 0);
        XkbLockGroup(display_, XkbUseCoreKbd, 1);
        XSync(display_, False);
        ASSERT_EQ(activeKeyboardGroup(display_), 1U);
    }
    void TearDown() override {
        XkbLockGroup(display_, XkbUseCoreKbd, 0);
        XSync(display_, False);
        EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
        X11KeyboardTest::TearDown();
    }

    // With `letter` bound, the key `xKeyCode` typed under the chord: the tap must report the
    // letter's press and the monitor name it so, or the chord would read as another shortcut.
    void expectChordLetter(unsigned xKeyCode, KeyCode letter) {
        tap_ = factory_.create(tapLog_.handler());
        ASSERT_TRUE(tap_);
        tap_->setClaimedKeys({letter});
        tap_->enable();
        const std::optional<ModifierMonitor::Token> token = monitor_.add(monitorLog_.handler());
        ASSERT_TRUE(token);
        press(XK_Control_L);
        press(XK_Alt_L);
        XTestFakeKeyEvent(display_, xKeyCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, xKeyCode, False, CurrentTime);
        XSync(display_, False);
        release(XK_Alt_L);
        release(XK_Control_L);
        ASSERT_TRUE(waitUntil([&] { return tapLog_.size() >= 2 && monitorLog_.size() >= 4; }));
        EXPECT_EQ(tapLog_.events().front(), std::make_tuple(KeyEventType::keyDown, kChord, letter));
        using Others = std::vector<std::tuple<InputKind, KeyCode, std::uint64_t>>;
        EXPECT_EQ(monitorLog_.others(), (Others{{InputKind::keyPress, letter, kChord}}));
        monitor_.remove(*token);
    }

    X11KeyTapFactory factory_;
    TapLog tapLog_;
    std::unique_ptr<KeyEventTap> tap_;
    X11ModifierMonitor monitor_;
    ModifierLog monitorLog_;
};

TEST_F(X11LayoutTest, PasteAndCommandLettersFollowTheActiveLayoutGroup) {
    // us,ru with ru, where no key types a Latin letter.
    ASSERT_NO_FATAL_FAILURE(useLayouts("us,ru"));
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    // The V key types a Cyrillic letter here: the paste needs a key that types "v".
    X11KeystrokePoster poster;
    ASSERT_TRUE(poster.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag));
    ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_v) > 0; }));
    EXPECT_EQ(received(), (Presses{{XK_v, ControlMask}}));
    ASSERT_TRUE(poster.postKeystroke(kKeyCodeV, TextInjector::kCommandFlag));
    ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_v) > 1; })) << "the spare key again";

    // A letter no key of the layout types stays on its key of the first layout, for the tap and
    // the monitor alike: a bound E is the command, not another shortcut.
    expectChordLetter(keycodeInGroup(display_, XK_e, 0, false), key(U'e'));
}

TEST_F(X11LayoutTest, ABoundLetterIsTheKeyThatTypesItInTheActiveLayout) {
    // us,de with de, where Z and Y trade places.
    ASSERT_NO_FATAL_FAILURE(useLayouts("us,de"));
    const unsigned zKey = keycodeInGroup(display_, XK_z, 1, false);
    ASSERT_NE(zKey, keycodeInGroup(display_, XK_z, 0, false));
    ASSERT_NO_FATAL_FAILURE(expectChordLetter(zKey, key(U'z')));

    // Back to the first layout: Z is on its own key again.
    XkbLockGroup(display_, XkbUseCoreKbd, 0);
    XSync(display_, False);
    const unsigned usZ = keycodeInGroup(display_, XK_z, 0, false);
    ASSERT_TRUE(waitUntil([&] {
        const std::size_t before = tapLog_.size();
        type({XK_Control_L, XK_Alt_L}, XK_z);  // the key XTest finds for z: the us one
        return waitUntil([&] { return tapLog_.size() > before; }, 100ms);
    }));
    EXPECT_EQ(usZ, keycode(XK_z));
}

// What the poster does around its keystroke to a key the user holds, let go of and pressed again,
// with the user letting go of it in between: it is not left down.
TEST_F(X11KeyboardTest, AHeldKeyTheUserLetsGoOfDuringThePasteIsNotLeftDown) {
    X11ModifierMonitor monitor;
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);
    XDevice* device = keyboard();
    ASSERT_NE(device, nullptr);
    const unsigned control = keycode(XK_Control_L);
    const auto fake = [&](bool down) {
        XTestFakeDeviceKeyEvent(display_, device, control, down ? True : False, nullptr, 0,
                                CurrentTime);
        XSync(display_, False);
    };

    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go during the paste" : "held throughout");
        log.clear();
        pressOnKeyboard(XK_Control_L);
        ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));
        SyntheticKeys::shared().expectHeld(control, static_cast<int>(device->device_id));
        fake(false);
        if (letGo) {
            releaseOnKeyboard(XK_Control_L);
        }
        fake(true);
        // Raw events come in order: once this key's press is seen, so is all of the above.
        press(XK_m);
        release(XK_m);
        ASSERT_TRUE(waitUntil([&] { return !log.others().empty(); }));
        if (letGo) {
            EXPECT_TRUE(waitUntil([&] { return !keyIsDown(XK_Control_L); })) << "let go again";
            EXPECT_EQ(log.changes().back().second, 0U) << "the monitor saw the user let go";
        } else {
            EXPECT_TRUE(keyIsDown(XK_Control_L));
            EXPECT_EQ(log.size(), 1U) << "nothing the user did";
            releaseOnKeyboard(XK_Control_L);
        }
    }
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, APasteWhileTheUserHoldsTheChordIsAPlainPasteUnseenByTheMonitor) {
    X11ModifierMonitor monitor;
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);
    X11KeystrokePoster poster;
    struct Case {
        const char* className;
        std::initializer_list<KeySym> held;
        std::size_t tracked;  // of those, the keys the monitor follows
        unsigned expected;
        bool onKeyboard;  // held on a keyboard of its own rather than through XTest's
    };
    ASSERT_NE(keyboard(), nullptr);
    const Case cases[] = {
        {"TalvoTarget", {XK_Control_L, XK_Alt_L}, 2, ControlMask, false},
        {"TalvoTarget", {XK_Control_R, XK_Alt_L, XK_Shift_L}, 3, ControlMask, false},
        {"Terminal", {XK_Alt_L, XK_Super_L}, 1, ControlMask | ShiftMask, false},
        {"TalvoTarget", {XK_Control_L, XK_Alt_L}, 2, ControlMask, true},
        {"Terminal", {XK_Control_L, XK_Alt_L, XK_Shift_R}, 3, ControlMask | ShiftMask, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.className) + (c.onKeyboard ? " on a keyboard" : " via XTest"));
        ASSERT_NO_FATAL_FAILURE(focusNewWindow("target", c.className));
        for (KeySym keysym : c.held) {
            if (c.onKeyboard) {
                pressOnKeyboard(keysym);
            } else {
                press(keysym);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return log.size() >= c.tracked; })) << log.size();

        ASSERT_TRUE(poster.postKeystroke(
            kKeyCodeV,
            TextInjector::kCommandFlag | ((c.expected & ShiftMask) ? kModifierShift : 0)));
        ASSERT_TRUE(waitUntil([&] { return receivedCount(XK_v) > 0; }));
        EXPECT_EQ(received(), (Presses{{XK_v, c.expected}}));
        for (KeySym keysym : c.held) {
            EXPECT_TRUE(waitUntil([&] { return keyIsDown(keysym); }))
                << "held again after the paste: " << keysym;
        }
        for (auto it = std::rbegin(c.held); it != std::rend(c.held); ++it) {
            if (c.onKeyboard) {
                releaseOnKeyboard(*it);
            } else {
                release(*it);
            }
        }
        // Raw events come in order: once the user's releases are in, so is anything the paste
        // showed, which would be one change too many.
        ASSERT_TRUE(waitUntil([&] { return log.size() >= 2 * c.tracked; }));
        EXPECT_EQ(log.size(), 2 * c.tracked);
        EXPECT_EQ(log.changes().back().second, 0U);
        log.clear();
    }
    monitor.remove(*token);
}

}  // namespace
}  // namespace talvo
