#include <gtest/gtest.h>

#include "desktop/X11Keyboard.h"

namespace talvo {
namespace {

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
