/*
 * Keeps a list of the sound server's sources, leaving out output monitors, current while sources
 * and the server itself come and go. A threaded main loop drives it: once connected, it subscribes
 * to source changes and takes a first listing, and change events ask for further ones. Entries
 * collect until a listing ends, then go to the main queue as a whole. When the connection is lost,
 * an empty list is published and a timer sets up a new context a second later.
 */
#include "platform/linux/PulseSourceList.h"

#include <pulse/pulseaudio.h>

#include <utility>

#include "runtime/Log.h"

namespace talvo {

namespace {

// Lines from the loop's thread, which never wait on the log's output.
constexpr Logger kLog("Microphone", LogDelivery::handOff);
constexpr pa_usec_t kReconnectMicroseconds = 1000000;

}  // namespace

// libpulse's callbacks, on the loop's thread under its lock.
struct SourceListCallbacks {
    static void contextState(pa_context* context, void* userdata) {
        auto* list = static_cast<PulseSourceList*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                // Subscribed before the first listing, so that a source changing while that
                // listing runs still raises an event.
                pa_context_set_subscribe_callback(context, &SourceListCallbacks::event, list);
                pa_operation_unref(
                    pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
                list->listLocked();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // The server went away: no sources until it is back.
                kLog.notice("the sound server went away; waiting for it to list microphones");
                list->publish({});
                list->reconnectLaterLocked();
                break;
            default:
                break;
        }
    }

    static void reconnect(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                          void* userdata) {
        // Freed and cleared before connecting, so that a further failure can arm a new timer and
        // the destructor does not free this one twice.
        api->time_free(event);
        auto* list = static_cast<PulseSourceList*>(userdata);
        list->reconnect_ = nullptr;
        list->connectLocked();
    }

    static void event(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        static_cast<PulseSourceList*>(userdata)->listLocked();
    }

    static void source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* list = static_cast<PulseSourceList*>(userdata);
        if (eol == 0 && info != nullptr) {
            if (info->monitor_of_sink == PA_INVALID_INDEX && info->name != nullptr) {
                list->gathering_.push_back(
                    {info->name, info->description != nullptr ? info->description : ""});
            }
            return;
        }
        // The list has ended: eol is positive when it is complete and negative when the query
        // failed. After a failure the partial entries are discarded and the last published list
        // stands.
        list->listing_ = false;
        if (eol > 0) {
            list->publish(std::exchange(list->gathering_, {}));
        }
        list->gathering_.clear();
        // The flag is cleared before listing again, so events during the new listing can set it
        // anew. Three events during one listing lead to one more, not three.
        if (std::exchange(list->listAgain_, false)) {
            list->listLocked();
        }
    }
};

PulseSourceList::PulseSourceList(MainQueue& queue) : queue_(queue) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        kLog.error("cannot list microphones: no sound server loop");
        return;
    }
    pa_threaded_mainloop_set_name(mainloop_, "talvo-sources");
    pa_threaded_mainloop_lock(mainloop_);
    connectLocked();
    pa_threaded_mainloop_unlock(mainloop_);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        kLog.error("cannot list microphones: the sound server loop did not start");
    }
}

PulseSourceList::~PulseSourceList() {
    if (mainloop_ == nullptr) {
        return;
    }
    // Joins the loop's thread, so no callback runs after this and the rest needs no lock. It must
    // be called without the lock held, or the thread could not finish.
    pa_threaded_mainloop_stop(mainloop_);
    if (reconnect_ != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(reconnect_);
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(mainloop_);
}

void PulseSourceList::connectLocked() {
    if (context_ != nullptr) {
        // Unhooked first, because disconnecting terminates the context: contextState would take
        // that for a lost server, publish an empty list and arm another reconnect.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    // A listing cut off with the old context never reports its end; left set, this flag would make
    // listLocked postpone every later listing.
    listing_ = false;
    listAgain_ = false;
    gathering_.clear();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Talvo microphones");
    if (context_ == nullptr) {
        kLog.error("cannot list microphones: no sound server context");
        return;
    }
    pa_context_set_state_callback(context_, &SourceListCallbacks::contextState, this);
    // Waits for a server that is not there yet rather than failing, and never spawns one.
    const auto flags = static_cast<pa_context_flags_t>(PA_CONTEXT_NOAUTOSPAWN | PA_CONTEXT_NOFAIL);
    if (pa_context_connect(context_, nullptr, flags, nullptr) < 0) {
        kLog.error("cannot list microphones: %{public}s", pa_strerror(pa_context_errno(context_)));
    }
}

void PulseSourceList::reconnectLaterLocked() {
    // Not from within the failed context's own callback, which must not free it.
    if (reconnect_ != nullptr) {
        return;
    }
    timeval when{};
    // The timer takes a point in time, not a delay, hence the current time plus one second.
    pa_timeval_add(pa_gettimeofday(&when), kReconnectMicroseconds);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_);
    reconnect_ = api->time_new(api, &when, &SourceListCallbacks::reconnect, this);
}

void PulseSourceList::listLocked() {
    // Events that come while a listing runs are covered by one more listing after it.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    pa_operation* operation =
        pa_context_get_source_info_list(context_, &SourceListCallbacks::source, this);
    // Without a request no end of list would come to clear listing_, so it stays false and the
    // next event can try again.
    if (operation == nullptr) {
        return;
    }
    listing_ = true;
    gathering_.clear();
    pa_operation_unref(operation);
}

void PulseSourceList::publish(std::vector<CaptureSource> sources) {
    // Called from the loop's side, whereas sources_ is compared and set in the posted task. A
    // listing that found the same sources leaves it unassigned.
    queue_.post(owner_.bind([this, sources = std::move(sources)]() mutable {
        if (sources != sources_.get()) {
            sources_ = std::move(sources);
        }
    }));
}

}  // namespace talvo
