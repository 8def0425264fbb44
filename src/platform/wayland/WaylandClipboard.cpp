/*
 * Offers and reads clipboard contents through the wlr data control protocol, which needs no
 * focused window. A thread dispatches the compositor's events to static callbacks, which record
 * the current offer with its types, serve this process's own data to readers and drop sources that
 * were replaced. Callers' methods send requests on the same display and share the offers, sources
 * and own selection with that thread under `lock_`. While this process owns the clipboard, its
 * contents are answered from memory; otherwise they come through a pipe from the owner.
 */
#include "platform/wayland/WaylandClipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/wayland/ClipboardPipes.h"
#include "runtime/Log.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace talvo {

namespace {

constexpr Logger kLog("WaylandClipboard");

}  // namespace

// One of this process's data sources, for the clipboard or the primary selection.
struct WaylandClipboard::Source {
    WaylandClipboard* owner = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    // Shared by the clipboard's and the primary selection's source of one `offer` call, so the
    // bytes are held once and live until the last user is gone.
    std::shared_ptr<Offered> offered;
    bool primary = false;
};

// Callbacks in the form libwayland calls, with `data` the pointer given when the listener was
// added. They run where events are dispatched: first in the constructor's round trip, then on the
// clipboard's thread. `lock_` is taken inside them, so no caller may hold it while dispatching.
struct WaylandClipboard::Listeners {
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->lock_);
        self->offerTypes_[offer].emplace_back(type);
    }
    static constexpr zwlr_data_control_offer_v1_listener kOffer{offerType};

    static void dataOffer(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        {
            std::lock_guard lock(self->lock_);
            // Makes an empty entry, so that an offer that names no type is in the map too and the
            // destructor finds it. The types follow as events of their own, before the offer is
            // announced as the selection.
            self->offerTypes_[offer];
        }
        zwlr_data_control_offer_v1_add_listener(offer, &kOffer, self);
    }
    // Needs `lock_` held by the caller. The entry and the offer go together, so the map never
    // names a destroyed offer.
    static void forget(WaylandClipboard* self, zwlr_data_control_offer_v1* offer) {
        self->offerTypes_.erase(offer);
        zwlr_data_control_offer_v1_destroy(offer);
    }
    static void selection(void* data, zwlr_data_control_device_v1*,
                          zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandClipboard*>(data);
        std::lock_guard lock(self->lock_);
        // A null `offer` means an empty clipboard: the old offer is then dropped as well, and none
        // takes its place.
        if (self->selection_ != nullptr && self->selection_ != offer) {
            forget(self, self->selection_);
        }
        if (self->selection_ != offer) {
            // A new selection may be asked again. The mark is an address, which a later offer
            // could also get once the old one is destroyed.
            self->unanswered_ = nullptr;
        }
        self->selection_ = offer;
    }
    static void finished(void* data, zwlr_data_control_device_v1*) {
        kLog.error("the compositor ended data control: the clipboard is out of reach");
        (void)data;
    }
    static void primarySelection(void* data, zwlr_data_control_device_v1*,
                                 zwlr_data_control_offer_v1* offer) {
        // Only written, never read.
        if (offer != nullptr) {
            auto* self = static_cast<WaylandClipboard*>(data);
            std::lock_guard lock(self->lock_);
            // Data control gives the client an offer for each new primary selection, and these
            // would pile up if they were not destroyed here.
            forget(self, offer);
        }
    }
    static constexpr zwlr_data_control_device_v1_listener kDevice{dataOffer, selection, finished,
                                                                  primarySelection};

    // Runs on the clipboard's thread when some client asks for one format. The formats are read
    // without the lock, as nothing changes them once they are offered. A type that is not among
    // them gets no bytes, just the end of the pipe when `fd` is closed.
    static void send(void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
        auto* source = static_cast<Source*>(data);
        const ClipboardItem& formats = source->offered->formats;
        const auto found = std::find_if(formats.begin(), formats.end(), [type](const auto& format) {
            return format.first == type;
        });
        if (found != formats.end()) {
            writeAll(fd, found->second);
        }
        ::close(fd);
        // A target read the dictated text: the paste happened.
        if (source->offered->transient && !source->primary &&
            std::strcmp(type, kPasswordManagerHint) != 0) {
            // Reported after the bytes are written and the pipe is closed. Reads of the hint alone
            // or of the primary selection do not count as a paste.
            source->owner->fetched();
        }
    }
    static void cancelled(void* data, zwlr_data_control_source_v1*) {
        auto* source = static_cast<Source*>(data);
        WaylandClipboard* self = source->owner;
        std::lock_guard lock(self->lock_);
        if (!source->primary) {
            source->offered->cancelled = true;
            // Compared because the event may come late: after A is offered and then B, A's
            // cancelling arrives when `ownSelection_` is B already, which must stay.
            if (self->ownSelection_ == source->offered) {
                self->ownSelection_.reset();
            }
        }
        zwlr_data_control_source_v1_destroy(source->source);
        // Frees `source`, so nothing may use it after this line; `owner` was copied to `self` for
        // that reason.
        std::erase_if(self->sources_, [source](const auto& each) { return each.get() == source; });
    }
    static constexpr zwlr_data_control_source_v1_listener kSource{send, cancelled};
};

WaylandClipboard::WaylandClipboard(MainQueue& queue)
    : queue_(queue),
      connection_(zwlr_data_control_manager_v1_interface, 2),
      display_(connection_.display()) {
    if (!connection_.ready()) {
        kLog.error(connection_.connected()
                       ? "the compositor offers no data control: the clipboard is XWayland's"
                       : "no Wayland compositor to connect to");
        return;
    }
    device_ = zwlr_data_control_manager_v1_get_data_device(
        connection_.global<zwlr_data_control_manager_v1>(), connection_.seat());
    // Added before the round trip, which would otherwise deliver the current selection to nobody.
    zwlr_data_control_device_v1_add_listener(device_, &Listeners::kDevice, this);
    // The current selection is announced at once.
    wl_display_roundtrip(display_);
    // A pipe whose only use is to wake the thread out of its poll when it has to stop.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        kLog.error("no pipe to stop the clipboard's thread with: %{public}s", std::strerror(errno));
        zwlr_data_control_device_v1_destroy(device_);
        // Null again, so that the destructor does not destroy the device a second time.
        device_ = nullptr;
        return;
    }
    // Started last: until here the constructor dispatches the events itself, and from here on the
    // thread does.
    thread_ = std::thread([this] { run(); });
    kLog.info("the Wayland clipboard is in reach (data control v%u)", connection_.version());
}

WaylandClipboard::~WaylandClipboard() {
    *alive_ = false;
    if (thread_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        // After the join no callback runs any more, so what follows needs no lock. The protocol
        // objects are destroyed here, before `connection_`, which as a member goes after this
        // body.
        thread_.join();
    }
    for (const int fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    for (const auto& source : sources_) {
        zwlr_data_control_source_v1_destroy(source->source);
    }
    for (const auto& [offer, types] : offerTypes_) {
        zwlr_data_control_offer_v1_destroy(offer);
    }
    if (device_ != nullptr) {
        zwlr_data_control_device_v1_destroy(device_);
    }
}

void WaylandClipboard::run() {
    // A target that closes its end early must not end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked for this thread alone; a write to a closed pipe then fails with EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    while (true) {
        // Preparing to read fails while events are still queued, so these are dispatched first.
        // Once it succeeds, each way on must either read or cancel, or other threads reading this
        // display would wait forever.
        while (wl_display_prepare_read(display_) != 0) {
            wl_display_dispatch_pending(display_);
        }
        // Sends what the callbacks asked for, such as destroyed offers, before the thread sleeps.
        wl_display_flush(display_);
        pollfd fds[] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A signal is no reason to stop: `revents` are still 0 then, so the read is cancelled
        // below and the loop starts over.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display_);
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            wl_display_cancel_read(display_);
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            if (wl_display_read_events(display_) != 0) {
                kLog.error("the compositor closed the clipboard's connection");
                break;
            }
        } else {
            wl_display_cancel_read(display_);
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        // The callbacks in `Listeners` run from here, after the read is done.
        wl_display_dispatch_pending(display_);
    }
}

// Called on the clipboard's thread, but the handler is left to `queue_`. The weak pointer lets a
// task that runs after this object is gone do nothing, without touching `onFetched_`.
void WaylandClipboard::fetched() {
    queue_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && onFetched_) {
            onFetched_();
        }
    });
}

// A Wayland selection is one item in several formats, so the count is 0 or 1; none means that the
// clipboard is out of reach, which is not the same as empty.
std::optional<std::size_t> WaylandClipboard::itemCount() {
    if (!available()) {
        return std::nullopt;
    }
    std::lock_guard lock(lock_);
    if (ownSelection_) {
        return ownSelection_->formats.empty() ? 0 : 1;
    }
    return selection_ != nullptr ? 1 : 0;
}

std::vector<std::string> WaylandClipboard::types(std::size_t item) {
    std::lock_guard lock(lock_);
    std::vector<std::string> types;
    if (item != 0) {
        return types;
    }
    if (ownSelection_) {
        for (const auto& [type, bytes] : ownSelection_->formats) {
            types.push_back(type);
        }
        return types;
    }
    // With no selection the key is null, which is not in the map, and the empty list is returned.
    const auto found = offerTypes_.find(selection_);
    return found != offerTypes_.end() ? found->second : types;
}

// Blocks the caller until the owner has written everything or the time is up. The lock is let go
// before the wait, so that the clipboard's thread can go on handling events meanwhile.
std::optional<std::string> WaylandClipboard::data(std::size_t item, const std::string& type) {
    if (item != 0 || !available()) {
        return std::nullopt;
    }
    int fds[2] = {-1, -1};
    zwlr_data_control_offer_v1* offer = nullptr;
    {
        std::lock_guard lock(lock_);
        // This process's own: no round trip, and no target's read.
        if (ownSelection_) {
            for (const auto& [each, bytes] : ownSelection_->formats) {
                if (each == type) {
                    return bytes;
                }
            }
            return std::nullopt;
        }
        // An owner that did not answer in time is not waited on again for the same clipboard.
        if (selection_ == nullptr || selection_ == unanswered_ || ::pipe2(fds, O_CLOEXEC) != 0) {
            return std::nullopt;
        }
        offer = selection_;
        // Asked under the lock, as `selection` could otherwise destroy the offer between picking
        // it and using it.
        zwlr_data_control_offer_v1_receive(offer, type.c_str(), fds[1]);
    }
    // Sent at once, as the thread may be asleep in its poll. Then this process's copy of the write
    // end is closed: while it is open, the read would not see the end of the data.
    wl_display_flush(display_);
    ::close(fds[1]);
    std::optional<std::string> bytes = readAll(fds[0], kReadTimeoutMs);
    if (!bytes) {
        kLog.error("the clipboard's owner did not give %{public}s in time", type);
        std::lock_guard lock(lock_);
        // The offer may be destroyed by now; the pointer is only compared, never followed.
        unanswered_ = offer;
    }
    return bytes;
}

void WaylandClipboard::offer(ClipboardItem formats, bool transient, bool alsoPrimary) {
    if (!available()) {
        return;
    }
    auto offered = std::make_shared<Offered>();
    offered->formats = std::move(formats);
    offered->transient = transient;
    {
        // Held until the sources are stored: a `cancelled` that comes at once waits for the lock,
        // and then finds its source in `sources_`.
        std::lock_guard lock(lock_);
        for (const bool primary : {false, true}) {
            // Setting the primary selection came with version 2 of the protocol; with version 1
            // only the clipboard is written.
            if (primary && (!alsoPrimary || connection_.version() < 2)) {
                continue;
            }
            auto source = std::make_unique<Source>();
            source->owner = this;
            source->offered = offered;
            source->primary = primary;
            source->source = zwlr_data_control_manager_v1_create_data_source(
                connection_.global<zwlr_data_control_manager_v1>());
            zwlr_data_control_source_v1_add_listener(source->source, &Listeners::kSource,
                                                     source.get());
            // The types have to be named before the source is set as a selection; the protocol
            // treats a later one as an error.
            for (const auto& [type, bytes] : offered->formats) {
                zwlr_data_control_source_v1_offer(source->source, type.c_str());
            }
            if (primary) {
                zwlr_data_control_device_v1_set_primary_selection(device_, source->source);
            } else {
                zwlr_data_control_device_v1_set_selection(device_, source->source);
            }
            // Moving the pointer leaves the `Source` at its address, which the listener holds.
            sources_.push_back(std::move(source));
        }
        // Set without waiting for the compositor, so a read right after this already gets the new
        // contents. The offer that the compositor announces for them is recorded too, but
        // `ownSelection_` goes first.
        ownSelection_ = offered;
        if (transient) {
            // An ordinary offer does not reset it: the transient text counts as held until the
            // compositor cancels its source.
            transient_ = offered;
        }
    }
    wl_display_flush(display_);
}

void WaylandClipboard::clear() {
    written_.clear();
    if (!available()) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        zwlr_data_control_device_v1_set_selection(device_, nullptr);
        ownSelection_.reset();
        if (selection_ != nullptr) {
            // Dropped now, not at the compositor's event, so that reads after a clear find
            // nothing. `selection_` must be null afterwards, or that event would destroy the offer
            // again.
            Listeners::forget(this, selection_);
            selection_ = nullptr;
        }
    }
    wl_display_flush(display_);
}

void WaylandClipboard::setString(const std::string& text) {
    // Kept so that a `writeItem` that follows adds its formats to this text.
    written_ = textFormats(text);
    offer(written_, false, false);
}

void WaylandClipboard::writeItem(const ClipboardItem& item) {
    // Items written after a clear are one: the first writer of a format keeps it.
    for (const auto& format : item) {
        const bool known = std::any_of(written_.begin(), written_.end(), [&](const auto& each) {
            return each.first == format.first;
        });
        if (!known) {
            written_.push_back(format);
        }
    }
    // A source takes no more types once it is set, so the whole collection is offered anew. With
    // text/plain written before, an item of text/plain and text/html adds only the second, and
    // both are offered.
    offer(written_, false, false);
}

void WaylandClipboard::setTransientString(const std::string& text, bool alsoSelection) {
    // The transient text stays out of `written_`, so a later `writeItem` cannot offer it again.
    written_.clear();
    ClipboardItem formats = textFormats(text);
    // An extra format that asks clipboard managers which honour it not to keep the text.
    formats.emplace_back(kPasswordManagerHint, "secret");
    offer(std::move(formats), true, alsoSelection);
}

void WaylandClipboard::setFetchHandler(std::function<void()> handler) {
    // Stored without a lock, so it has to be set on the thread that runs the tasks of `queue_`,
    // where it is also read.
    onFetched_ = std::move(handler);
}

bool WaylandClipboard::holdsTransient() {
    std::lock_guard lock(lock_);
    // Only the clipboard's source sets `cancelled`; losing the primary selection changes nothing
    // here. False when no transient text was ever offered.
    return transient_ && !transient_->cancelled;
}

}  // namespace talvo
