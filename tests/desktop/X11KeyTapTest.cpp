/*
 * Drives a key tap on a real X server and checks both sides of it: what the tap's handler is told
 * and which presses still reach a focused window. A test creates the tap from a factory, sets the
 * claimed keys, enables it, types through XTest, then compares the TapLog with the window's
 * received presses or with what a second client saw. Key events travel asynchronously, so a test
 * waits with settle(), waitUntil or events(count) before it compares. The plain "m" that settle()
 * types therefore ends the expected lists of presses. Each test removes its tap while the log its
 * handler writes to still exists.
 */
#include <gtest/gtest.h>

#include "desktop/X11Keyboard.h"

namespace talvo {
namespace {

TEST_F(X11KeyboardTest, TapSwallowsOrReplaysTheChordLettersAsTheHandlerSays) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    // The log's handler answers swallow for K and letThrough for J, so one tap exercises both
    // verdicts.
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
    // K was typed twice but shows up once, without modifiers: the press under the chord was
    // swallowed. J keeps Control and Mod1, so the replay must carry the modifiers the user held.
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
    // Claims are compared with the modifiers held, so the Shift variant needs a check of its own:
    // a grab in X matches one exact modifier state unless it asks for any.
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
    // The fixture's list of presses accumulates over the whole test. The single L is the one typed
    // before L was bound, and the two K are one from each phase.
    EXPECT_EQ(receivedCount(XK_l), 1U);
    EXPECT_EQ(receivedCount(XK_k), 2U);

    // Unbound again: the application has its shortcut back.
    tap->setClaimedKeys({});
    // setClaimedKeys replaces the whole set, so an empty one gives up L without disabling the tap.
    // The log stays at the four events of the bound phase while the window's count of L rises from
    // 1 to 2.
    type({XK_Control_L, XK_Alt_L}, XK_l);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(receivedCount(XK_l), 2U);
    EXPECT_EQ(log.size(), 4U);
    tap->remove();
}

TEST_F(X11KeyboardTest, TapClaimsSpaceOnlyUnderTheChord) {
    ASSERT_NO_FATAL_FAILURE(focusNewWindow("talvo-target", "TalvoTarget"));
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({kKeyCodeSpace});
    tap->enable();

    // Of the four ways to type Space, the third alone holds the full chord. Control alone and
    // Shift alone must not be enough, or ordinary typing would lose its spaces.
    type({}, XK_space);
    type({XK_Control_L}, XK_space);
    type({XK_Control_L, XK_Alt_L}, XK_space);
    type({XK_Shift_L}, XK_space);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(log.events(2), (TapEvents{
                                 {KeyEventType::keyDown, kChord, kKeyCodeSpace},
                                 {KeyEventType::keyUp, kChord, kKeyCodeSpace},
                             }));
    EXPECT_EQ(received(), (Presses{
                              {XK_space, 0},
                              {XK_space, ControlMask},
                              {XK_space, ShiftMask},
                              {XK_m, 0},
                          }));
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
    // The handler must have had K's press before L is typed; otherwise L could go out before the
    // tap has dealt with K, and the case of a letter held down would not be tested.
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
    // L carries Control and Mod1 because the chord was still down when it was typed. The "m" comes
    // after the releases and so has no modifiers.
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
    // No monitor runs in this test, so the test itself tells the tap that the Fn substitute is
    // down, after the real press and until after the real release.
    tap->setFnHeld(true);
    type({}, XK_w);
    release(XK_Control_R);
    tap->setFnHeld(false);
    // Either Control at any other time: the application's Control+W.
    type({XK_Control_L}, XK_w);
    // Right Ctrl is physically down here too, but setFnHeld was not called: the tap goes by what
    // it is told, not by the key's state.
    type({XK_Control_R}, XK_w);
    ASSERT_NO_FATAL_FAILURE(settle());
    // Right Ctrl standing for Fn is still a Control key to the X server, so the flags hold both
    // Control and Fn.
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
    // The desktop gets a connection of its own because X delivers a grab's events to the client
    // that made it. While Super is held the grab is active, so presses of other keys are reported
    // here as well.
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
            // Reading stops at Super's release, and later events stay queued for the next call.
            // They do no harm there, since the next Super press sets the result anew.
            while (!released && XPending(desktop) > 0) {
                XEvent event;
                XNextEvent(desktop, &event);
                const bool isSuper = static_cast<int>(event.xkey.keycode) == super;
                if (event.type == KeyPress) {
                    // Each press overwrites the result: Super alone leaves true, while Super
                    // followed by another key leaves false. Releases of other keys are ignored.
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
        // Super goes up while the dictation is still active, so whatever masks the tap has to be
        // pressed before this release.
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

    // The third pass shows that Escape is given back once a dictation ends, not just that it is
    // free before the first one.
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
        // The log is compared whole with its earlier content plus this pass's events, so a stray
        // event in an inactive pass fails too. Escape is claimed without modifiers, hence the
        // flags of 0.
        EXPECT_EQ(log.events(expected.size()), expected);
        EXPECT_EQ(receivedCount(XK_Escape) - receivedBefore, active ? 0U : 1U);
    }
    tap->remove();
}

TEST_F(X11KeyboardTest, TapReportsAKeyAnotherClientHoldsAndClaimsTheRest) {
    const Window root = DefaultRootWindow(display_);
    XGrabKey(display_, static_cast<int>(keycode(XK_q)), ControlMask | Mod1Mask, root, False,
             GrabModeAsync, GrabModeAsync);
    // The grab must be in force at the server before the tap asks for the same key, since X
    // refuses a combination that another client already holds.
    XSync(display_, False);
    // The capture starts before the tap is enabled, so that the refusal's log line falls within
    // it.
    ScopedLogCapture logs;
    X11KeyTapFactory factory;
    TapLog log;
    std::unique_ptr<KeyEventTap> tap = factory.create(log.handler());
    ASSERT_TRUE(tap);
    tap->setClaimedKeys({key(U'q'), key(U'k')});
    tap->enable();

    // Read without waiting: the grabs must have been tried by the time enable() returns.
    const std::vector<std::string> refused = factory.refusedGrabs();
    EXPECT_NE(std::find(refused.begin(), refused.end(), "Ctrl+Alt+Q"), refused.end());
    EXPECT_EQ(std::find(refused.begin(), refused.end(), "Ctrl+Alt+K"), refused.end());
    EXPECT_TRUE(logs->contains("X11Keyboard", LogLevel::defaultLevel,
                               "key grab refused (another application holds it): Ctrl+Alt+Q"));

    type({XK_Control_L, XK_Alt_L}, XK_k);
    // This test focuses no window, so it waits on the log instead of calling settle(), which needs
    // a window to receive its "m".
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 2; }));
    EXPECT_EQ(log.events().front(), std::make_tuple(KeyEventType::keyDown, kChord, key(U'k')));

    tap->remove();
    EXPECT_TRUE(factory.refusedGrabs().empty()) << "a removed tap reports nothing";
    XUngrabKey(display_, static_cast<int>(keycode(XK_q)), ControlMask | Mod1Mask, root);
}

}  // namespace
}  // namespace talvo
