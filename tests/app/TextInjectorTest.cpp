/*
 * Checks how a text gets into the focused window: it goes on the clipboard, a paste gesture is
 * sent, and the user's own clipboard comes back afterwards. The injector works over a fake
 * clipboard, fake keystrokes and a manual queue, so the tests step time to either side of a
 * deadline. The restore comes shortly after the target first reads the text, or after a longer
 * fallback if it does not; another paste in between restarts the wait but keeps the first
 * snapshot. Further tests cover the gesture chosen for a window, reading the clipboard ahead, and
 * the character count.
 */
#include <gtest/gtest.h>

#include "app/TextInjector.h"
#include "input/HotkeyPorts.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "runtime/Text.h"
#include "support/InjectionFakes.h"

namespace talvo {
namespace {

using testing::FakeClipboard;
using testing::FakeKeystrokes;

// The keystrokes are given the clipboard so that they can note what it held at the moment of each
// paste. The injector is declared after the queue and the fakes it refers to, so it is destroyed
// before them.
class TextInjectorTest : public ::testing::Test {
  protected:
    ManualMainQueue queue;
    FakeClipboard clipboard;
    FakeKeystrokes keystrokes{&clipboard};
    TextInjector injector{queue, clipboard, keystrokes};
    ScopedLogCapture logs;
};

const ClipboardItem kPlainText = {{"public.utf8-plain-text", "hello world"}};

TEST_F(TextInjectorTest, TheOldClipboardComesBackAfterThePaste) {
    using Entry = FakeClipboard::Entry;
    struct Case {
        const char* what;
        std::vector<std::vector<Entry>> before;
        std::vector<ClipboardItem> after;
    };
    // An entry without a value stands for a type that is offered but cannot be read. It is left
    // out of the snapshot, and an item left with no types disappears altogether, while the order
    // of the others is kept.
    const std::vector<Case> cases = {
        {"one item, two types",
         {{{"public.utf8-plain-text", "copied"}, {"public.rtf", "{\\rtf1 copied}"}}},
         {{{"public.utf8-plain-text", "copied"}, {"public.rtf", "{\\rtf1 copied}"}}}},
        {"three items in order",
         {{{"a", "1"}}, {{"b", "2"}}, {{"c", "3"}}},
         {{{"a", "1"}}, {{"b", "2"}}, {{"c", "3"}}}},
        {"unreadable types and items are dropped",
         {{{"a", "1"}, {"secret", std::nullopt}}, {{"gone", std::nullopt}}},
         {{{"a", "1"}}}},
        {"an empty clipboard stays empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard.items = c.before;
        injector.paste("hello world");
        EXPECT_EQ(clipboard.contents(), std::vector<ClipboardItem>{kPlainText})
            << "only the text, during the window";
        // A target that never reads: the fallback.
        queue.advance(TextInjector::kRestoreFallbackSeconds - 0.01);
        EXPECT_EQ(clipboard.contents(), std::vector<ClipboardItem>{kPlainText});
        // The last hundredth of a second reaches the deadline exactly; the check before it showed
        // that the restore does not come early.
        queue.advance(0.01);
        EXPECT_EQ(clipboard.contents(), c.after);
    }
    EXPECT_EQ(keystrokes.posted.size(), cases.size());
    for (const auto& [key, flags] : keystrokes.posted) {
        EXPECT_EQ(key, 9) << "V";
        EXPECT_EQ(flags, 0x100000U) << "Command and nothing else";
    }
    EXPECT_TRUE(logs->contains("Inject", LogLevel::info, "paste: posted=true length=11"));
}

TEST_F(TextInjectorTest, EmptyTextDoesNothingAndAnUnavailableClipboardIsNotRestored) {
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"a", "1"}}};
    // An empty text must not touch the clipboard, send a key or write a log line.
    injector.paste("");
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"a", "1"}}}));
    EXPECT_TRUE(keystrokes.posted.empty());
    EXPECT_TRUE(logs->messages("Inject").empty());

    // When the clipboard cannot be read there is no snapshot. Restoring would mean wiping the
    // dictated text with nothing, so it stays.
    clipboard.unreadable = true;
    injector.paste("kept");
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "kept"}}}));
    EXPECT_EQ(queue.pendingCount(), 0U) << "no restore was scheduled";
}

TEST_F(TextInjectorTest, AKeystrokeThatCouldNotBeSentLeavesTheTextForTheUserToPaste) {
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"a", "mine"}}};
    // This paste leaves a restore pending. The failed one that follows must call it off, or "mine"
    // would come back over a text the user still has to paste by hand.
    injector.paste("first");
    keystrokes.works = false;
    EXPECT_FALSE(injector.paste("naïve 👍🏽"));
    // Length counts visible characters, not bytes: five letters, a space and one emoji with its
    // skin tone make 7.
    EXPECT_TRUE(logs->contains("Inject", LogLevel::info, "paste: posted=false length=7"));
    queue.advance(10);
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "naïve 👍🏽"}}}))
        << "not restored over, the earlier paste's restore included";
    keystrokes.works = true;
    EXPECT_TRUE(injector.paste("again"));
}

TEST_F(TextInjectorTest, TheClipboardComesBackShortlyAfterTheTargetFirstReadsIt) {
    const std::vector<ClipboardItem> mine = {{{"text/plain", "mine"}, {"text/html", "<b>m</b>"}}};
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{
        {{"text/plain", "mine"}, {"text/html", "<b>m</b>"}}};
    injector.paste("hello world");
    // A slow target: it reads 1.5 s later, and again for another format.
    queue.advance(1.5);
    EXPECT_EQ(clipboard.contents(), std::vector<ClipboardItem>{kPlainText});
    // The first read starts the short delay. The second, 0.1 s later, must not start it again: 0.1
    // plus the delay less 0.11 leaves 0.01 s to go, counted from the first read.
    clipboard.fetch();
    queue.advance(0.1);
    clipboard.fetch();
    queue.advance(TextInjector::kRestoreAfterFetchSeconds - 0.11);
    EXPECT_EQ(clipboard.contents(), std::vector<ClipboardItem>{kPlainText})
        << "the text is there for all its reads";
    queue.advance(0.01);
    EXPECT_EQ(clipboard.contents(), mine) << "from the first read on";
    // Long enough for a leftover fallback timer to show itself, if the first read had not replaced
    // it.
    queue.advance(5);
    EXPECT_EQ(clipboard.contents(), mine);
    EXPECT_EQ(queue.pendingCount(), 0U);
    clipboard.fetch();
    EXPECT_EQ(queue.pendingCount(), 0U) << "a late read schedules nothing";
}

TEST_F(TextInjectorTest, WhatAnotherProgramCopiedMeanwhileIsNotRestoredOver) {
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"text/plain", "mine"}}};
    injector.paste("hello world");
    // Another program now owns the clipboard, so the snapshot is out of date and putting it back
    // would destroy what the user copied last.
    clipboard.takeOver({{{"text/plain", "copied since"}}});
    queue.advance(TextInjector::kRestoreFallbackSeconds);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"text/plain", "copied since"}}}));
    EXPECT_TRUE(logs->contains(
        "Inject", LogLevel::info,
        "paste: the clipboard was taken by another program meanwhile — not restored"));
}

TEST_F(TextInjectorTest, ARestorePendingWhenTalvoQuitsHappensFirst) {
    // A clipboard of its own keeps the fixture's injector out of this test.
    FakeClipboard own;
    own.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"text/plain", "mine"}}};
    {
        TextInjector leaving(queue, own, keystrokes);
        leaving.paste("hello world");
    }
    // No time has passed on the queue, so it was the destructor that restored. It must also drop
    // its timer and its read handler, as the queue and the clipboard outlive it.
    EXPECT_EQ(own.contents(), (std::vector<ClipboardItem>{{{"text/plain", "mine"}}}));
    EXPECT_FALSE(own.fetchHandler) << "the gone injector is no longer called";
    EXPECT_EQ(queue.pendingCount(), 0U);
}

TEST_F(TextInjectorTest, EachWindowGetsThePasteGestureItsApplicationUnderstands) {
    struct Case {
        std::optional<WindowClass> window;
        KeyCode key;
        std::uint64_t flags;
        bool selection;
    };
    const std::uint64_t commandShift = TextInjector::kCommandFlag | kModifierShift;
    // An unknown window gets the plain gesture, and terminals get Shift added to it. The first
    // name may say nothing, as "main" does for Alacritty, so recognition cannot rest on that one
    // alone.
    const Case cases[] = {
        {std::nullopt, kKeyCodeV, TextInjector::kCommandFlag, false},
        {WindowClass{"mousepad", "Mousepad"}, kKeyCodeV, TextInjector::kCommandFlag, false},
        {WindowClass{"xfce4-terminal", "Xfce4-terminal"}, kKeyCodeV, commandShift, false},
        {WindowClass{"main", "Alacritty"}, kKeyCodeV, commandShift, false},
        {WindowClass{"kgx", "kgx"}, kKeyCodeV, commandShift, false},
        {WindowClass{"org.gnome.Ptyxis", "org.gnome.Ptyxis"}, kKeyCodeV, commandShift, false},
        {WindowClass{"ghostty", "com.mitchellh.ghostty"}, kKeyCodeV, commandShift, false},
        {WindowClass{"tabby", "Tabby"}, kKeyCodeV, commandShift, false},
        // The xterm family pastes PRIMARY with Shift+Insert; Emacs yanks with it.
        {WindowClass{"xterm", "XTerm"}, kKeyCodeInsert, kModifierShift, true},
        {WindowClass{"urxvt", "URxvt"}, kKeyCodeInsert, kModifierShift, true},
        {WindowClass{"Eterm", "Eterm"}, kKeyCodeInsert, kModifierShift, true},
        {WindowClass{"emacs", "Emacs"}, kKeyCodeInsert, kModifierShift, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window ? c.window->className : "no window class");
        keystrokes.focused = c.window;
        keystrokes.posted.clear();
        ASSERT_TRUE(injector.paste("hello world"));
        EXPECT_EQ(keystrokes.posted,
                  (std::vector<std::pair<KeyCode, std::uint64_t>>{{c.key, c.flags}}));
        // Shift+Insert may take its text from PRIMARY, so the text is put there too, but just for
        // the windows that get that gesture. For the others the user's selection is left alone.
        EXPECT_EQ(clipboard.selection,
                  c.selection ? std::optional<std::string>("hello world") : std::nullopt);
    }

    // The user's own list replaces the terminals, not the xterm family.
    injector.setPasteGestures(PasteGesturePolicy({"MyTerm"}));
    // MyTerm is now a terminal and kitty no longer is, so kitty falls back to the gesture without
    // Shift. xterm keeps Shift+Insert, since its family is not part of the list that was replaced.
    for (const auto& [window, key] : {std::pair{WindowClass{"myterm", "MyTerm"}, kKeyCodeV},
                                      std::pair{WindowClass{"kitty", "kitty"}, kKeyCodeV},
                                      std::pair{WindowClass{"xterm", "XTerm"}, kKeyCodeInsert}}) {
        keystrokes.focused = window;
        keystrokes.posted.clear();
        injector.paste("hello world");
        ASSERT_EQ(keystrokes.posted.size(), 1U);
        EXPECT_EQ(keystrokes.posted[0].first, key) << window.className;
        EXPECT_EQ((keystrokes.posted[0].second & kModifierShift) != 0, window.className != "kitty")
            << window.className;
    }
}

TEST(PasteGesturePolicyTest, TheTerminalListIsReadAsAnArrayOrAStringHoldingOne) {
    using Classes = std::optional<std::vector<std::string>>;
    EXPECT_EQ(PasteGesturePolicy::terminalClassesFromPreference(R"(["kitty","foot"])"),
              (Classes{{"kitty", "foot"}}));
    // Here the preference is a JSON string whose content is itself an array, so it is parsed
    // twice.
    EXPECT_EQ(PasteGesturePolicy::terminalClassesFromPreference(R"("[\"kitty\"]")"),
              (Classes{{"kitty"}}));
    // An empty list is a valid choice, meaning no terminals, and must stay distinct from nullopt,
    // which means the preference could not be read.
    EXPECT_EQ(PasteGesturePolicy::terminalClassesFromPreference("[]"),
              (Classes{std::vector<std::string>{}}));
    // One element of the wrong type spoils the whole list, and a quoted "kitty" fails because the
    // text inside the string is not an array.
    for (const char* bad : {"kitty", R"(["kitty", 3])", R"({"a":"b"})", R"("kitty")", ""}) {
        EXPECT_EQ(PasteGesturePolicy::terminalClassesFromPreference(bad), std::nullopt) << bad;
    }
}

TEST_F(TextInjectorTest, PastesInQuickSuccessionGiveTheUserTheirOwnClipboardBack) {
    const std::vector<ClipboardItem> mine = {
        {{"public.utf8-plain-text", "mine"}, {"public.html", "<b>mine</b>"}},
        {{"image/png", "\x89PNG"}}};
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{
        {{"public.utf8-plain-text", "mine"}, {"public.html", "<b>mine</b>"}},
        {{"image/png", "\x89PNG"}}};
    injector.paste("first");
    queue.advance(0.1);
    // The clipboard now holds "first", which is not the user's. The second paste must keep the
    // snapshot taken before the first, or the dictation would be restored as if the user had
    // copied it.
    injector.paste("second");
    const std::vector<ClipboardItem> second = {{{"public.utf8-plain-text", "second"}}};
    ASSERT_EQ(keystrokes.pastedFrom.size(), 2U);
    EXPECT_EQ(keystrokes.pastedFrom[1], second) << "the second text is there for its keystroke";

    // By now 0.09 s more than the fallback has passed since the first paste, so a timer left over
    // from it would already have cleared the second text.
    queue.advance(TextInjector::kRestoreFallbackSeconds - 0.01);
    EXPECT_EQ(clipboard.contents(), second) << "not cleared before the second paste is read";
    queue.advance(0.01);
    EXPECT_EQ(clipboard.contents(), mine) << "counted from the last paste";
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(), mine) << "and restored only once";
    EXPECT_EQ(queue.pendingCount(), 0U);

    // With the window closed, the next paste takes a fresh snapshot.
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"text/plain", "new"}}};
    injector.paste("third");
    queue.advance(TextInjector::kRestoreFallbackSeconds);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"text/plain", "new"}}}));
}

// expectPaste() only schedules the read, so the caller is not held up by a slow clipboard owner,
// and requests made before the queue runs share one read. During an open restore window there is
// nothing of the user's to read.
TEST_F(TextInjectorTest, ReadingAheadWaitsForTheCallerToYieldAndSkipsDictatedText) {
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"text/plain", "mine"}}};
    injector.expectPaste();
    injector.expectPaste();
    EXPECT_EQ(clipboard.readAheads, 0) << "not on the caller's time";
    queue.runUntilIdle();
    EXPECT_EQ(clipboard.readAheads, 1) << "once for both";

    injector.paste("first");
    injector.expectPaste();
    queue.runUntilIdle();
    EXPECT_EQ(clipboard.readAheads, 1) << "the clipboard holds the dictation, which is not saved";
    queue.advance(TextInjector::kRestoreFallbackSeconds);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"text/plain", "mine"}}}));
}

TEST(GraphemeCountTest, CountsWhatAPersonSeesAsCharacters) {
    EXPECT_EQ(graphemeCount(""), 0);
    EXPECT_EQ(graphemeCount("hello"), 5);
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1) << "e with a combining accent";
    // Two emoji tied by a joiner count as one character and the exclamation mark as the second.
    EXPECT_EQ(graphemeCount("👩‍💻!"), 2) << "a joined emoji sequence";
    // A carriage return and line feed belong together, so the four bytes make three characters.
    EXPECT_EQ(graphemeCount("a\r\nb"), 3);
}

}  // namespace
}  // namespace talvo
