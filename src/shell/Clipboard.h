#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace talvo
