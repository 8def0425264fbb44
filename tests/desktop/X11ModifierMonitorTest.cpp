/*
 * Checks how X11 key events become modifier changes for the hotkey, first in plain objects and
 * then through a live display. The plain tests cover the mapping from keysym to modifier key and
 * the tracker that turns presses and releases into changes with flags. The fixture tests send fake
 * input and compare what a ModifierLog collected through the monitor's handler. That input reaches
 * the log only after a delay, so they wait for a number of events before comparing. Each log is
 * declared after its monitor and is destroyed first, which is why the tests end by removing their
 * tokens.
 */
#include <gtest/gtest.h>

#include "desktop/X11Keyboard.h"

namespace talvo {
namespace {

// Keys are told apart by side, while several keysyms may share one modifier: Alt and Meta both
// become Option, and ISO_Level3_Shift, which many layouts put on the right Alt key, becomes the
// right Option. Super has no meaning of its own and maps to nothing unless it is the chosen
// substitute.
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
    // A substitute's name must read back as the same value. An unknown name gives no value instead
    // of falling back to none, so a caller can tell a bad name from a deliberate choice of no
    // substitute.
    for (FnSubstitute substitute : {FnSubstitute::none, FnSubstitute::rightControl,
                                    FnSubstitute::leftSuper, FnSubstitute::rightSuper}) {
        EXPECT_EQ(fnSubstituteFromName(fnSubstituteName(substitute)), substitute);
    }
    EXPECT_EQ(fnSubstituteFromName("capsLock"), std::nullopt);
}

TEST(X11ModifierTracker, ReportsOnlyRealChangesWithTheFlagsOfEveryKeyHeld) {
    struct Step {
        bool down;
        // Identifies the physical key. A release passes this code alone, so the tracker has to
        // remember which modifier the key was pressed as; the 0 in the release rows is never
        // handed to it.
        unsigned xKeyCode;
        KeyCode key;
        // The key that changed with the flags after the change, or nothing where the tracker must
        // stay silent.
        std::optional<std::pair<KeyCode, std::uint64_t>> expected;
    };
    // The flags come from the set of keys down, not from the last event. With 37 and 105 both
    // down, releasing 37 still leaves Control on; 64 then adds Option for the full chord, and
    // releasing 105 leaves Option alone. X keycodes end at 255, so 999 can be no real key, and its
    // press must yield no change.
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
        // Comparing two optionals checks in one step whether a change was reported and what it
        // held.
        std::optional<std::pair<KeyCode, std::uint64_t>> actual;
        if (change) {
            actual.emplace(change->keyCode, change->flags);
        }
        EXPECT_EQ(actual, step.expected) << "step " << index;
        ++index;
    }

    // A key seeded as held counts in the flags, and its release is a change.
    ModifierTracker seeded;
    // Seeding stands in for a press that was never seen. Without it the release of 50 below would
    // be dropped, as the repeated release of 37 was above.
    seeded.seed(50, kKeyCodeShiftLeft);
    EXPECT_EQ(seeded.flags(), kModifierShift);
    ASSERT_TRUE(seeded.press(64, kKeyCodeOptionLeft));
    const std::optional<ModifierEvent> released = seeded.release(50);
    ASSERT_TRUE(released);
    // Shift was seeded and Option pressed, so once 50 is up only Option is left in the flags.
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
    // Seven events were sent and six of them are changes. A reported repeat of Control's release
    // would stand fifth, ahead of Shift's pair, so the comparison would catch it even if the wait
    // ended at six.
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

    // The chord stays down until the button has been clicked, so each entry in others() must carry
    // its flags.
    press(XK_Control_L);
    press(XK_Alt_L);
    // The arrow has no key code of its own here and is still reported, as kKeyCodeUnknown: a key
    // the table does not name also makes the chord another shortcut.
    type({}, XK_Right);
    // Shift is a tracked modifier, so it shows in the flags of k and as two changes, not as an
    // entry of its own. With the four changes of Control and Alt that makes the six waited for
    // below.
    type({XK_Shift_L}, XK_k);
    type({}, XK_Escape);
    type({}, XK_space);
    // Tapped twice so that the lock is switched on and off again and does not stay on for the
    // input that follows. Neither tap may appear in others().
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
    // If the monitor took the posted V for the user's, others() would hold a sixth entry.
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
                                {InputKind::keyPress, kKeyCodeSpace, kChord},
                                {InputKind::buttonPress, 0, kChord},
                            }));
    monitor.remove(*token);
}

TEST_F(X11KeyboardTest, MonitorSeesKeysHeldBeforeItStartsAndStopsCallingARemovedHandler) {
    press(XK_Control_L);
    // Control must be down at the server before the monitor is made. Otherwise its press could
    // still arrive as an event, and Option's would not be the first change logged.
    ASSERT_TRUE(waitUntil([&] { return keyIsDown(XK_Control_L); }));
    X11ModifierMonitor monitor;
    ModifierLog removed;
    ModifierLog kept;
    const std::optional<ModifierMonitor::Token> first = monitor.add(removed.handler());
    const std::optional<ModifierMonitor::Token> second = monitor.add(kept.handler());
    ASSERT_TRUE(first && second);

    // Control gets no change for having been held already, but it counts in the flags: one change
    // arrives, and it carries the whole chord.
    press(XK_Alt_L);
    ASSERT_TRUE(waitUntil([&] { return removed.size() == 1 && kept.size() == 1; }));
    EXPECT_EQ(removed.changes(), (Changes{{kKeyCodeOptionLeft, kChord}}));

    monitor.remove(*first);
    release(XK_Alt_L);
    release(XK_Control_L);
    // The handler that stays shows when the releases have been delivered. Only then does the
    // unchanged size of the removed one's log mean anything.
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
    // Without this key the typing below could not produce the Fn events, and the failure would
    // look like the monitor's.
    ASSERT_NE(keycode(XF86XK_WakeUp), 0U) << "the server's keymap has no XF86WakeUp key";
    X11ModifierMonitor monitor(FnSubstitute::rightControl);
    ModifierLog log;
    const std::optional<ModifierMonitor::Token> token = monitor.add(log.handler());
    ASSERT_TRUE(token);

    type({}, XF86XK_WakeUp);
    type({}, XK_Control_R);
    // A press is read as what the substitute is when the monitor sees it.
    ASSERT_TRUE(waitUntil([&] { return log.size() >= 4; })) << log.size();
    // The two keys typed so far gave two changes each, so with four in the log neither is still on
    // its way when the substitute is dropped. The same right Control key then comes through as
    // itself, for six in all.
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

}  // namespace
}  // namespace talvo
