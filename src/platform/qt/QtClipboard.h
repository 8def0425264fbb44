#pragma once

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/Clipboard.h"

namespace talvo {

// The desktop's clipboard through Qt. An X11 clipboard holds one item in many formats: it is
// item 0 here, and items written after a clear are merged into it, the first writer of a format
// keeping it. The protocol's own targets (TARGETS, MULTIPLE, ...) are not formats and are left
// out, so that a snapshot restores only data. Whatever this process writes it offers until
// another client takes the clipboard: nothing is lost while Talvo runs. Reading another
// client's formats costs a round trip to it each; `readAhead` pays them early, on a thread of its
// own when given a reader (so that an owner that never answers holds up nothing), and answers
// from what it read until the clipboard changes hands, or for `kReadAheadLifetime` at most, since
// an owner may also change what it offers without taking the clipboard again. Main thread only.
class QtClipboard final : public Clipboard {
  public:
    static constexpr std::chrono::seconds kReadAheadLifetime{10};

    using Formats = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // Reads another client's clipboard on the calling thread, never the main one: its formats in
    // order, none for a format it would not give; none at all when it did not answer.
    using OffThreadReader = std::function<std::optional<Formats>()>;

    explicit QtClipboard(OffThreadReader reader = {});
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
    bool snapshotReady() override;
    void whenSnapshotReady(std::function<void()> then) override;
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
    // with their bytes, none for a format the owner would not give; no formats at all when the
    // owner did not answer.
    struct ReadAhead {
        std::optional<Formats> formats;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<ReadAhead> readAhead_;
    // Counts the clipboard's changes of hands, so that a read they overlap is not kept.
    unsigned long changeCount_ = 0;
    QMetaObject::Connection changes_;

    // What `readAhead` read, if still good; drops it otherwise.
    const ReadAhead* ahead();
    // Reads through Qt, on this thread.
    void readHere();
    void startReading();
    void finishReading(std::optional<Formats> formats);

    OffThreadReader reader_;
    std::thread readingThread_;
    bool reading_ = false;
    unsigned long readingSince_ = 0;
    std::vector<std::function<void()>> readWaiters_;
    // Receives the reading thread's result on the main thread; gone with this clipboard.
    std::unique_ptr<QObject> receiver_;

    // What this process has written since the last clear, in order.
    ClipboardItem written_;

    std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
    // The transient data as last written, only ever compared: Qt deletes it when the clipboard
    // changes hands. Cleared by every other write of ours, so a new object of ours at the same
    // address is never taken for it.
    const void* transient_ = nullptr;
};

}  // namespace talvo
