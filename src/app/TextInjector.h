#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/KeyCodes.h"
#include "runtime/MainQueue.h"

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
};

// Posts synthetic key events into the user's session. Main thread only.
class KeystrokePoster {
  public:
    virtual ~KeystrokePoster() = default;
    // Creates the key-down and key-up events of `keyCode` carrying exactly `flags`, then posts
    // both; false, with nothing posted, when either cannot be created.
    virtual bool postKeystroke(KeyCode keyCode, std::uint64_t flags) = 0;
};

// Types text into the focused application the way a user pastes it: the text goes on the
// clipboard, a Command-V keystroke is posted, and what the clipboard held before comes back
// 0.3 s after the last paste. Main thread only. The only state kept between calls is a restore
// still pending: a paste within that window keeps the user's snapshot rather than taking one of
// the previous dictation's text, and moves the restore to 0.3 s after itself.
class TextInjector {
  public:
    static constexpr std::uint64_t kCommandFlag = 0x100000;
    static constexpr double kRestoreDelaySeconds = 0.3;

    TextInjector(MainQueue& queue, Clipboard& clipboard, KeystrokePoster& keystrokes)
        : queue_(queue), clipboard_(clipboard), keystrokes_(keystrokes) {}
    ~TextInjector() {
        if (pendingRestore_) {
            pendingRestore_->cancel();
        }
        readingAhead_.cancel();
    }
    TextInjector(const TextInjector&) = delete;
    TextInjector& operator=(const TextInjector&) = delete;

    void paste(const std::string& text);
    // A paste is likely soon: lets the clipboard read ahead once the caller has yielded the main
    // thread, so the wait for the text pays for the snapshot's reads rather than the paste.
    void expectPaste();

  private:
    std::optional<std::vector<ClipboardItem>> snapshot();
    bool postPasteKeystroke();
    void restore();

    MainQueue& queue_;
    Clipboard& clipboard_;
    KeystrokePoster& keystrokes_;
    // The user's own items, waiting for `pendingRestore_`.
    std::optional<std::vector<ClipboardItem>> saved_;
    std::optional<WorkItem> pendingRestore_;
    WorkItem readingAhead_;
};

// User-perceived characters (Unicode grapheme clusters) of UTF-8 text.
long graphemeCount(const std::string& text);

}  // namespace talvo
