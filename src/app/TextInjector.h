#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/PasteGesture.h"
#include "input/HotkeyPorts.h"
#include "input/KeyCodes.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/Task.h"

namespace talvo {

// One clipboard item: its types in order, each with the bytes stored for it.
using ClipboardItem = std::vector<std::pair<std::string, std::string>>;

// The system clipboard, item by item. Main thread only.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The number of items, or none when the item list is unavailable.
    virtual std::optional<std::size_t> itemCount() = 0;
    virtual std::vector<std::string> types(std::size_t item) = 0;
    // The bytes of `type` in `item`, or none when they cannot be read.
    virtual std::optional<std::string> data(std::size_t item, const std::string& type) = 0;
    virtual void clear() = 0;
    // Writes `text` as plain text.
    virtual void setString(const std::string& text) = 0;
    // Adds one item after those already there.
    virtual void writeItem(const ClipboardItem& item) = 0;
    // A snapshot is coming: a clipboard whose reads are slow may read its contents now, while
    // nothing waits on them. Later reads answer what was read only while the clipboard is known
    // not to have changed since.
    virtual void readAhead() {}
    // Whether a snapshot taken now waits on no other application. When it would, a clipboard
    // that reads on another thread starts reading, unless it already is, and calls
    // `whenSnapshotReady`'s `then` on the main thread once that read is over (at once when no
    // read is under way).
    virtual bool snapshotReady() { return true; }
    virtual void whenSnapshotReady(std::function<void()> then) { then(); }

    // Writes `text` for one paste in place of what the clipboard holds, marked as a secret for
    // clipboard managers, which then keep it out of their history. A clipboard that can tell
    // when another application reads it calls the fetch handler, on the main thread and after
    // the read, for each read of this text.
    // With `alsoSelection`, the text is also offered as the PRIMARY selection, which the xterm
    // family pastes from; a clipboard without one ignores it.
    virtual void setTransientString(const std::string& text, bool alsoSelection) {
        (void)alsoSelection;
        setString(text);
    }
    virtual void setFetchHandler(std::function<void()> handler) { (void)handler; }
    // Whether the clipboard still holds the last transient text: no other program has taken the
    // clipboard since it was written.
    virtual bool holdsTransient() { return true; }
};

// Posts synthetic key events into the user's session. Main thread only.
class KeystrokePoster {
  public:
    virtual ~KeystrokePoster() = default;
    // Creates the key-down and key-up events of `keyCode` carrying exactly `flags`, then posts
    // both; false, with nothing posted, when either cannot be created.
    virtual bool postKeystroke(KeyCode keyCode, std::uint64_t flags) = 0;
    // The class of the window that has the keyboard focus, none when it cannot be told.
    virtual std::optional<WindowClass> focusedWindowClass() { return std::nullopt; }
};

// Types text into the focused application the way a user pastes it: the text goes on the
// clipboard, a Command-V keystroke is posted, and what the clipboard held before comes back once
// the application has taken the text: shortly after its first read, or after a fallback time for
// one that never reads, but never over something another program put there meanwhile. Main
// thread only. The only state kept between calls is a restore still pending: a paste within that
// window keeps the user's snapshot rather than taking one of the previous dictation's text. A
// restore pending when the injector goes (Talvo quits) happens at once.
class TextInjector {
  public:
    static constexpr std::uint64_t kCommandFlag = 0x100000;
    // After the target's first read: time for it to read the other formats it wants too.
    static constexpr double kRestoreAfterFetchSeconds = 0.25;
    // For a target that never reads, or a clipboard that cannot tell.
    static constexpr double kRestoreFallbackSeconds = 2.5;

    TextInjector(MainQueue& queue, Clipboard& clipboard, KeystrokePoster& keystrokes);
    ~TextInjector();
    TextInjector(const TextInjector&) = delete;
    TextInjector& operator=(const TextInjector&) = delete;

    // Whether the keystroke was posted. When it was not, the text stays on the clipboard for the
    // user to paste by hand and nothing is restored over it.
    bool paste(const std::string& text);
    // Which windows are terminals, from the user's preferences.
    void setPasteGestures(PasteGesturePolicy gestures) { gestures_ = std::move(gestures); }
    // A paste is likely soon: lets the clipboard read ahead once the caller has yielded the main
    // thread, so the wait for the text pays for the snapshot's reads rather than the paste.
    void expectPaste();
    // Whether a paste now would take its snapshot without waiting on the clipboard's owner.
    bool readyToPaste() { return pendingRestore_.has_value() || clipboard_.snapshotReady(); }
    // Resumes once a paste is ready (or the waiting task is cancelled).
    ContinuationAwaiter<Done> whenReadyToPaste();

  private:
    std::optional<std::vector<ClipboardItem>> snapshot();
    bool postPasteKeystroke(PasteGesture gesture);
    void fetched();
    void restore();

    MainQueue& queue_;
    Clipboard& clipboard_;
    KeystrokePoster& keystrokes_;
    PasteGesturePolicy gestures_;
    // The user's own items, waiting for `pendingRestore_`.
    std::optional<std::vector<ClipboardItem>> saved_;
    std::optional<WorkItem> pendingRestore_;
    // The target has read the text since the last paste.
    bool fetched_ = false;
    WorkItem readingAhead_;
};

// User-perceived characters (Unicode grapheme clusters) of UTF-8 text.
long graphemeCount(const std::string& text);

}  // namespace talvo
