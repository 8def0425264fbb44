#include <gtest/gtest.h>

#include "app/TextInjector.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"
#include "support/InjectionFakes.h"

namespace talvo {
namespace {

using testing::FakeClipboard;
using testing::FakeKeystrokes;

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
        queue.advance(TextInjector::kRestoreDelaySeconds - 0.01);
        EXPECT_EQ(clipboard.contents(), std::vector<ClipboardItem>{kPlainText});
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
    injector.paste("");
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"a", "1"}}}));
    EXPECT_TRUE(keystrokes.posted.empty());
    EXPECT_TRUE(logs->messages("Inject").empty());

    clipboard.unreadable = true;
    injector.paste("kept");
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(),
              (std::vector<ClipboardItem>{{{"public.utf8-plain-text", "kept"}}}));
    EXPECT_EQ(queue.pendingCount(), 0U) << "no restore was scheduled";

    keystrokes.works = false;
    injector.paste("naïve 👍🏽");
    EXPECT_TRUE(logs->contains("Inject", LogLevel::info, "paste: posted=false length=7"));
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
    injector.paste("second");
    const std::vector<ClipboardItem> second = {{{"public.utf8-plain-text", "second"}}};
    ASSERT_EQ(keystrokes.pastedFrom.size(), 2U);
    EXPECT_EQ(keystrokes.pastedFrom[1], second) << "the second text is there for its keystroke";

    queue.advance(TextInjector::kRestoreDelaySeconds - 0.01);
    EXPECT_EQ(clipboard.contents(), second) << "not cleared before the second paste is read";
    queue.advance(0.01);
    EXPECT_EQ(clipboard.contents(), mine) << "0.3 s after the last paste";
    queue.advance(1);
    EXPECT_EQ(clipboard.contents(), mine) << "and restored only once";
    EXPECT_EQ(queue.pendingCount(), 0U);

    // With the window closed, the next paste takes a fresh snapshot.
    clipboard.items = std::vector<std::vector<FakeClipboard::Entry>>{{{"text/plain", "new"}}};
    injector.paste("third");
    queue.advance(TextInjector::kRestoreDelaySeconds);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"text/plain", "new"}}}));
}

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
    queue.advance(TextInjector::kRestoreDelaySeconds);
    EXPECT_EQ(clipboard.contents(), (std::vector<ClipboardItem>{{{"text/plain", "mine"}}}));
}

TEST(GraphemeCountTest, CountsWhatAPersonSeesAsCharacters) {
    EXPECT_EQ(graphemeCount(""), 0);
    EXPECT_EQ(graphemeCount("hello"), 5);
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1) << "e with a combining accent";
    EXPECT_EQ(graphemeCount("👩‍💻!"), 2) << "a joined emoji sequence";
    EXPECT_EQ(graphemeCount("a\r\nb"), 3);
}

}  // namespace
}  // namespace talvo
