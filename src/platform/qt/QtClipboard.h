#pragma once

#include <QMetaObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/TextInjector.h"

namespace talvo {

// The desktop's clipboard through Qt. An X11 clipboard holds one item in many formats: it is
// item 0 here, and items written after a clear are merged into it, the first writer of a format
// keeping it. The protocol's own targets (TARGETS, MULTIPLE, ...) are not formats and are left
// out, so that a snapshot restores only data. Whatever this process writes it offers until
// another client takes the clipboard: nothing is lost while Talvo runs. Reading another
// client's formats costs a round trip to it each; `readAhead` pays them early and answers from
// what it read until the clipboard changes hands, or for `kReadAheadLifetime` at most, since an
// owner may also change what it offers without taking the clipboard again. Main thread only.
class QtClipboard final : public Clipboard {
  public:
    static constexpr std::chrono::seconds kReadAheadLifetime{10};

    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    void setString(const std::string& text) override;
    void writeItem(const ClipboardItem& item) override;
    void readAhead() override;
    void setTransientString(const std::string& text, bool alsoSelection) override;
    void setFetchHandler(std::function<void()> handler) override;
    bool holdsTransient() override;

    // The format clipboard managers read to keep an entry out of their history.
    static constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

    // What the transient data shares with this clipboard, which it may outlive.
    struct Watch {
        std::function<void()> onFetched;
        // Set while this process reads the clipboard itself: such reads are no target's.
        bool ownRead = false;
    };

  private:
    void publish();
    // Reads that pass through the transient data are this process's own.
    struct OwnRead {
        explicit OwnRead(Watch& watch) : watch_(watch) { watch_.ownRead = true; }
        ~OwnRead() { watch_.ownRead = false; }
        OwnRead(const OwnRead&) = delete;
        OwnRead& operator=(const OwnRead&) = delete;
        Watch& watch_;
    };

    // What `readAhead` read, while the clipboard has not changed since: the formats in order
    // with their bytes, none for a format the owner would not give.
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> readAhead_;
    std::chrono::steady_clock::time_point readAheadAt_;
    // Counts the clipboard's changes of hands, so that a read they overlap is not kept.
    unsigned long changeCount_ = 0;
    QMetaObject::Connection changes_;

    // What `readAhead` read, if still good; drops it otherwise.
    const std::vector<std::pair<std::string, std::optional<std::string>>>* ahead();

    // What this process has written since the last clear, in order.
    ClipboardItem written_;

    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
    // The transient data as last written, only ever compared: Qt deletes it when the clipboard
    // changes hands. Cleared by every other write of ours, so a new object of ours at the same
    // address is never taken for it.
    const void* transient_ = nullptr;
};

}  // namespace talvo
