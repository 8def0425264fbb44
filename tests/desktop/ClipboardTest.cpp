/*
 * Runs the clipboard code against real X11 clients: a helper process or a bare window owns the
 * clipboard, and xclip reads it as a target application would. The tests follow a paste from
 * saving the user's formats, through offering the dictated text, to restoring them, along with the
 * size budget, the report of each read and reading ahead. This process often owns the selection it
 * is asking another process to read, so waits must keep its event loop running.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <map>

#include "DesktopTesting.h"
#include "app/TextInjector.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/x11/X11ClipboardReader.h"
#include "runtime/Log.h"

// Xlib after the project's headers: its macros (None, Status, Bool) would rewrite them.
#include <X11/Xlib.h>

namespace talvo {
namespace {

// Stands in for the keyboard: it records each keystroke and reports success, so no key reaches the
// desktop and the tests play the target application themselves.
class RecordingPoster final : public KeystrokePoster {
  public:
    bool postKeystroke(KeyCode keyCode, std::uint64_t flags) override {
        posted.emplace_back(keyCode, flags);
        return true;
    }
    std::vector<std::pair<KeyCode, std::uint64_t>> posted;
};

// Reads the clipboard (or another selection) as another client does, serving this process's own
// requests meanwhile.
std::optional<QByteArray> readWithXclip(const QString& target,
                                        const QString& selection = "clipboard") {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", selection, "-t", target});
    // A blocking wait would deadlock until its timeout: xclip waits for the owner's answer, and
    // the owner may be this very process. Spinning keeps the event loop answering. An xclip that
    // gets no answer is ended and counts as no result.
    if (!spinUntil([&] { return xclip.state() == QProcess::NotRunning; })) {
        xclip.kill();
        xclip.waitForFinished();
        return std::nullopt;
    }
    // xclip exits with an error when the selection has no owner or lacks the format, so an empty
    // optional also means "not offered".
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) {
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

// Another application taking the clipboard with `formats`; true once it holds it.
bool takeClipboard(QProcess& owner, const std::map<QString, QByteArray>& formats) {
    QStringList arguments;
    for (const auto& [type, value] : formats) {
        // The helper splits at the first "=", so a type must not contain one, though a value may.
        // A value starting with "@" is taken as the path of a file to offer.
        arguments << type + "=" + QString::fromUtf8(value);
    }
    owner.start(QCoreApplication::applicationDirPath() + "/talvo_clipboard_owner", arguments);
    QByteArray said;
    if (!spinUntil([&] {
            // Output can arrive in pieces, so it is gathered until the whole word is there.
            said += owner.readAllStandardOutput();
            return said.contains("ready");
        })) {
        return false;
    }
    // This process learns of the new owner through an event; until then it may answer from
    // what it knew of the old one.
    return spinUntil([&] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return !QGuiApplication::clipboard()->ownsClipboard() && mime != nullptr &&
               std::all_of(formats.begin(), formats.end(),
                           [&](const auto& f) { return mime->hasFormat(f.first); });
    });
}

TEST(ClipboardTest, APasteLeavesAnotherApplicationsThreeFormatsOnTheClipboardAfterwards) {
    const std::map<QString, QByteArray> original = {
        {"text/plain", "the user's own words"},
        {"text/html", "<p>the user's <b>own</b> words</p>"},
        {"application/x-talvo-test", "opaque bytes \x01\x02"},
    };
    // Read through Qt on this thread, and on a thread of its own over a connection of its own.
    for (const bool offThread : {false, true}) {
        SCOPED_TRACE(offThread ? "read on another thread" : "read through Qt");
        QProcess owner;
        ASSERT_TRUE(takeClipboard(owner, original)) << owner.readAllStandardError().toStdString();

        // Shared with the lambda, so the reader exists for as long as the clipboard can call it.
        auto reader = std::make_shared<X11ClipboardReader>();
        QtClipboard clipboard(
            offThread ? QtClipboard::OffThreadReader([reader] { return reader->read(); })
                      : QtClipboard::OffThreadReader());
        QtMainQueue queue;
        RecordingPoster keystrokes;
        TextInjector injector(queue, clipboard, keystrokes);
        // Reading through Qt needs no preparation. With a separate thread, a snapshot has to
        // arrive before a paste may replace the clipboard.
        EXPECT_EQ(injector.readyToPaste(), !offThread);
        bool ready = false;
        clipboard.whenSnapshotReady([&] { ready = true; });
        ASSERT_TRUE(spinUntil([&] { return ready; }));
        EXPECT_TRUE(injector.readyToPaste());
        ASSERT_EQ(clipboard.itemCount(), 1U);
        std::vector<std::string> types = clipboard.types(0);
        // Owners list these beside the real formats, but they are requests of the selection
        // protocol. Saved as data, they would be offered again with stale content.
        for (const char* protocol : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"}) {
            EXPECT_EQ(std::count(types.begin(), types.end(), protocol), 0) << protocol;
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, (std::vector<std::string>{"application/x-talvo-test", "text/html",
                                                   "text/plain"}));

        injector.paste("dictated words");
        EXPECT_EQ(keystrokes.posted, (std::vector<std::pair<KeyCode, std::uint64_t>>{
                                         {kKeyCodeV, TextInjector::kCommandFlag}}));
        // Has to happen before the restore, in the short time in which the dictated text is on
        // offer.
        EXPECT_EQ(readWithXclip("UTF8_STRING"), QByteArray("dictated words"))
            << "the target application reads the dictation";

        // Restored a moment later, by this process, which stays the owner.
        ASSERT_TRUE(spinUntil(
            [&] { return readWithXclip("UTF8_STRING") == QByteArray("the user's own words"); }));
        for (const auto& [type, value] : original) {
            EXPECT_EQ(readWithXclip(type), value) << type.toStdString();
        }
        const std::optional<QByteArray> targets = readWithXclip("TARGETS");
        ASSERT_TRUE(targets);
        // Counts whole lines: the first term finds the name after another line, the second finds
        // it at the very start. A plain search would also match SAVE_TARGETS.
        EXPECT_EQ(targets->count("\nTARGETS\n") + targets->startsWith("TARGETS\n"), 1)
            << "the protocol's own targets are offered once, by the toolkit, not restored as "
               "data:\n"
            << targets->toStdString();

        // Ends this round's owner so that the next round starts with a new one.
        owner.kill();
        owner.waitForFinished();
    }
}

TEST(ClipboardTest, AnOwnerThatNeverAnswersHoldsUpNothingAndGetsNothingRestoredOverIt) {
    // An application that takes the clipboard and then never answers for it.
    Display* silent = XOpenDisplay(nullptr);
    ASSERT_NE(silent, nullptr);
    // The window is never shown; it exists because a selection needs a window as its owner.
    // Nothing reads events on this connection, so requests sent to it stay unanswered.
    const Window window =
        XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
    // Makes the server carry out the requests now; otherwise they could wait in Xlib's buffer and
    // the ownership would not change.
    XSync(silent, False);
    ASSERT_TRUE(spinUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));

    // Its time limit is generous here, so that the checks below happen within it.
    auto reader = std::make_shared<X11ClipboardReader>(std::chrono::milliseconds(3000));
    QtClipboard clipboard([reader] { return reader->read(); });
    QtMainQueue queue;
    RecordingPoster keystrokes;
    TextInjector injector(queue, clipboard, keystrokes);
    // This process owns PRIMARY while the silent window holds CLIPBOARD, which gives xclip
    // something to ask for during the wait.
    QGuiApplication::clipboard()->setText("served meanwhile", QClipboard::Selection);

    ASSERT_FALSE(injector.readyToPaste());
    bool ready = false;
    clipboard.whenSnapshotReady([&] { ready = true; });
    EXPECT_EQ(readWithXclip("UTF8_STRING", "primary"), QByteArray("served meanwhile"))
        << "this process answers other applications while the owner is waited for";
    // The read above took less than the three seconds allowed, so the snapshot is still pending
    // and the two really overlapped.
    EXPECT_FALSE(ready);
    ASSERT_TRUE(spinUntil([&] { return ready; }));
    // No value is not the same as zero items: an empty clipboard could be restored as empty, while
    // an unreadable one leaves nothing to restore.
    EXPECT_EQ(clipboard.itemCount(), std::nullopt) << "what it holds could not be read";

    ScopedLogCapture logs;
    // The paste goes ahead without a snapshot, and the dictated text remains afterwards because
    // there is nothing to put back.
    EXPECT_TRUE(injector.paste("dictated words"));
    EXPECT_TRUE(logs->contains("Inject", LogLevel::defaultLevel,
                               "paste: the clipboard could not be read; it stays with the text"));
    EXPECT_EQ(readWithXclip("UTF8_STRING"), QByteArray("dictated words"));

    // Gives up PRIMARY, which is shared by the whole process; a later test expects to find nothing
    // there.
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    XDestroyWindow(silent, window);
    XCloseDisplay(silent);
}

TEST(ClipboardTest, TheReaderTakesLargeFormatsInPiecesAndSkipsWhatIsOverItsBudget) {
    // Larger than one request can carry: handed over in pieces.
    QTemporaryFile large;
    ASSERT_TRUE(large.open());
    QByteArray pattern;
    // 20 * 1024 * 1024 / 16 = 1,310,720 lines of 16 bytes, 20 MB in all. Each line holds its own
    // number, so a lost, repeated or swapped piece changes the content and not just the length.
    for (int i = 0; i < 20 * 1024 * 1024 / 16; ++i) {
        pattern += QByteArray::number(i).rightJustified(15, '0') + '\n';
    }
    large.write(pattern);
    // The helper opens the file by its path, so the bytes have to leave this process's buffer
    // first.
    large.flush();
    QProcess owner;
    ASSERT_TRUE(takeClipboard(owner, {{"text/plain", "small words"},
                                      {"application/x-large", "@" + large.fileName().toUtf8()},
                                      {"application/x-small", "tiny"}}));

    struct Case {
        std::size_t budget;
        bool largeKept;
    };
    // A format more than half the budget is kept whole as long as it fits.
    for (const Case& c :
         {Case{X11ClipboardReader::kByteBudget, true},
          Case{static_cast<std::size_t>(pattern.size()) * 3 / 2, true}, Case{1024 * 1024, false}}) {
        SCOPED_TRACE(c.budget);
        ScopedLogCapture logs;
        X11ClipboardReader reader(std::chrono::milliseconds(10'000), c.budget);
        const std::optional<X11ClipboardReader::Formats> read = reader.read();
        ASSERT_TRUE(read);
        std::map<std::string, std::optional<std::string>> formats(read->begin(), read->end());
        EXPECT_EQ(formats["text/plain"], "small words");
        EXPECT_EQ(formats["application/x-small"], "tiny");
        // A skipped format is still listed, only without a value, so a caller can tell it from one
        // that was never offered.
        ASSERT_EQ(formats.count("application/x-large"), 1U);
        if (c.largeKept) {
            ASSERT_TRUE(formats["application/x-large"]);
            // Compared inside EXPECT_TRUE so that a failure does not print 20 MB twice.
            EXPECT_TRUE(*formats["application/x-large"] == pattern.toStdString());
        } else {
            EXPECT_EQ(formats["application/x-large"], std::nullopt);
            EXPECT_TRUE(
                logs->contains("Clipboard", LogLevel::defaultLevel,
                               "clipboard format not kept: application/x-large (over 1 MB)"));
        }
    }
    owner.kill();
    owner.waitForFinished();
}

TEST(ClipboardTest, APastesTextIsASecretToManagersAndEachReadOfItIsToldAfterItIsServed) {
    QtClipboard clipboard;
    int fetches = 0;
    clipboard.setFetchHandler([&] { ++fetches; });

    clipboard.setTransientString("dictated words", false);
    EXPECT_TRUE(clipboard.holdsTransient());
    // The hint is offered as a format beside the text, so that clipboard managers can recognise it
    // and leave the text out of their history.
    EXPECT_EQ(readWithXclip(QtClipboard::kPasswordManagerHint), QByteArray("secret"));
    EXPECT_EQ(readWithXclip("UTF8_STRING", "primary"), std::nullopt) << "PRIMARY untouched";
    // A report may be waiting in the event queue; running the queue first makes the zero below
    // meaningful.
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches, 0) << "a manager reading the hint has not taken the text";
    EXPECT_EQ(clipboard.data(0, "text/plain"), "dictated words");
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches, 0) << "nor has this process reading it";

    EXPECT_EQ(readWithXclip("UTF8_STRING"), QByteArray("dictated words"));
    // Awaited, since the report comes after the text has been served and not during the read.
    EXPECT_TRUE(spinUntil([&] { return fetches == 1; }));

    // For the xterm family the text is also the PRIMARY selection, read from there.
    clipboard.setTransientString("for a terminal", true);
    EXPECT_EQ(readWithXclip("UTF8_STRING", "primary"), QByteArray("for a terminal"));
    // One read from PRIMARY adds one to the same count, so a terminal's paste is noticed like any
    // other.
    EXPECT_TRUE(spinUntil([&] { return fetches == 2; }));

    // Another application takes the clipboard: the text is no longer there to be replaced.
    QProcess owner;
    ASSERT_TRUE(takeClipboard(owner, {{"text/plain", "copied meanwhile"}}));
    EXPECT_FALSE(clipboard.holdsTransient());
    // Taking the clipboard again sets up the next check, which needs transient text to be there
    // before it is replaced.
    clipboard.setTransientString("again", false);
    EXPECT_TRUE(clipboard.holdsTransient());
    clipboard.setString("written by Talvo itself");
    EXPECT_FALSE(clipboard.holdsTransient()) << "any other write ends the transient text";
    owner.kill();
    owner.waitForFinished();
}

TEST(ClipboardTest, WhatWasReadAheadIsAnsweredWithoutAskingAgainUntilTheClipboardChangesHands) {
    // The owner tells each format it hands over; reads of a marker format by another client
    // divide what it told into what happened before and after them.
    const QString marker = "application/x-marker";
    QProcess first;
    ASSERT_TRUE(takeClipboard(
        first, {{"text/plain", "copied first"}, {"text/html", "<i>1</i>"}, {marker, "-"}}));
    QByteArray told;
    // Reading the marker makes the owner print a line, which closes the interval: all that was
    // printed before it happened since the previous call. Without it, an empty output could just
    // mean that the pipe had not delivered yet.
    auto toldSinceLastMarker = [&] {
        EXPECT_TRUE(readWithXclip(marker));
        const QByteArray line = "served " + marker.toUtf8() + "\n";
        EXPECT_TRUE(spinUntil([&] {
            told += first.readAllStandardOutput();
            return told.endsWith(line);
        }));
        // The marker's own line is cut off and the buffer emptied, so each call returns only the
        // formats handed over in between.
        QByteArray since = told.chopped(line.size());
        told.clear();
        return since;
    };
    QtClipboard clipboard;
    ASSERT_TRUE(spinUntil([&] { return clipboard.data(0, "text/plain") == "copied first"; }));
    // Discards what the polling above made the owner print.
    toldSinceLastMarker();

    clipboard.readAhead();
    EXPECT_TRUE(toldSinceLastMarker().contains("served text/html")) << "read ahead, once";
    EXPECT_EQ(clipboard.types(0),
              (std::vector<std::string>{"application/x-marker", "text/html", "text/plain"}));
    // Both values come after the read-ahead, and the empty interval below shows that neither was
    // fetched from the owner again.
    EXPECT_EQ(clipboard.data(0, "text/html"), "<i>1</i>");
    EXPECT_EQ(clipboard.data(0, "text/plain"), "copied first");
    EXPECT_EQ(toldSinceLastMarker(), QByteArray()) << "answered from what was read";

    // The user copies something else while the words are awaited: that is what gets saved.
    QProcess second;
    ASSERT_TRUE(takeClipboard(second, {{"text/plain", "copied second"}}));
    EXPECT_TRUE(spinUntil([&] { return clipboard.data(0, "text/plain") == "copied second"; }));
    // The second owner offers no HTML, so a value here would be a leftover of the first
    // read-ahead, mixed into another application's content.
    EXPECT_EQ(clipboard.data(0, "text/html"), std::nullopt);

    // The first helper lost the clipboard but keeps running until it is ended, so both are stopped
    // here.
    for (QProcess* owner : {&first, &second}) {
        owner->kill();
        owner->waitForFinished();
    }
}

}  // namespace
}  // namespace talvo
