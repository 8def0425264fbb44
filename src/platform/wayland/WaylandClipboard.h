#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/WaylandConnection.h"
#include "runtime/MainQueue.h"
#include "shell/Clipboard.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace talvo {

// The Wayland clipboard through the data-control protocol of wlroots compositors, which reads and
// writes it without a focused window: what Wayland's windows and, through XWayland, X11's paste.
// It holds one item in many formats, as on X11. A connection of its own is read on a thread of
// its own, which also serves the other applications' reads of what this process wrote; the
// clipboard's methods are for the main thread.
class WaylandClipboard final : public Clipboard {
  public:
    // Reads another application's format for at most this long.
    static constexpr int kReadTimeoutMs = 1000;

    explicit WaylandClipboard(MainQueue& queue);
    ~WaylandClipboard() override;
    WaylandClipboard(const WaylandClipboard&) = delete;
    WaylandClipboard& operator=(const WaylandClipboard&) = delete;

    // Whether the compositor offers data control.
    bool available() const { return device_ != nullptr; }

    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<std::string> data(std::size_t item, const std::string& type) override;
    void clear() override;
    void setString(const std::string& text) override;
    void writeItem(const ClipboardItem& item) override;
    void setTransientString(const std::string& text, bool alsoSelection) override;
    void setFetchHandler(std::function<void()> handler) override;
    bool holdsTransient() override;

    // What one of this process's sources offers; shared with the thread that serves it.
    struct Offered {
        ClipboardItem formats;
        bool transient = false;
        std::atomic<bool> cancelled = false;
    };

  private:
    struct Source;
    struct Listeners;
    friend struct Listeners;

    void run();
    // Offers `formats` as the selection (and the primary selection too, with `alsoPrimary`).
    void offer(ClipboardItem formats, bool transient, bool alsoPrimary);
    void fetched();

    MainQueue& queue_;
    WaylandConnection connection_;
    wl_display* display_ = nullptr;
    zwlr_data_control_device_v1* device_ = nullptr;

    // Guarded by `lock_`: the selection as the compositor last announced it, the formats of
    // offers announced but not yet made the selection, and this process's sources.
    std::mutex lock_;
    zwlr_data_control_offer_v1* selection_ = nullptr;
    // The selection whose owner did not answer a read in time (compared, never used).
    zwlr_data_control_offer_v1* unanswered_ = nullptr;
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offerTypes_;
    std::vector<std::unique_ptr<Source>> sources_;
    // The selection is this process's own source, whose formats are these.
    std::shared_ptr<Offered> ownSelection_;
    std::shared_ptr<Offered> transient_;
    // Formats written since the last clear, offered together.
    ClipboardItem written_;

    std::function<void()> onFetched_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace talvo
