/*
 * Plays cues through libcanberra and falls back to another cue player. play sorts each cue: one
 * without a theme event, or any cue when there is no context, goes straight to own_, and the rest
 * go to the cue thread, where playNow starts them. A sound the theme lacks may show only in the
 * completion callback, so own_ must accept calls from the caller's thread, the cue thread and
 * libcanberra's.
 */
#include "platform/linux/CanberraCuePlayer.h"

#include <canberra.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sound", LogDelivery::handOff);

// What a cue played through the theme needs when it turns out the theme has none.
struct Pending {
    CanberraCuePlayer* player;
    Cue cue;
    double volume;
};

}  // namespace

struct CanberraCallbacks {
    // On libcanberra's own thread, once the sound ended or could not play.
    static void finished(ca_context*, std::uint32_t, int error, void* userdata) {
        const Pending* pending = static_cast<const Pending*>(userdata);
        // Only a missing sound falls back to own_ here; a cancelled sound or destroyed context is
        // an ordinary end, and other errors are just logged.
        if (error == CA_ERROR_NOTFOUND) {
            pending->player->own_.play(pending->cue, pending->volume);
        } else if (error != CA_SUCCESS && error != CA_ERROR_CANCELED &&
                   error != CA_ERROR_DESTROYED) {
            kLog.notice("the theme's cue did not play: %{public}s", ca_strerror(error));
        }
        delete pending;
    }
};

std::map<Cue, std::string> CanberraCuePlayer::themeEvents() {
    return {
        {Cue::end, "complete"}, {Cue::cancel, "dialog-warning"}, {Cue::failure, "dialog-error"}};
}

CanberraCuePlayer::CanberraCuePlayer(CuePlayer& own, std::map<Cue, std::string> events)
    : own_(own), events_(std::move(events)) {
    if (ca_context_create(&context_) != CA_SUCCESS) {
        // play and the destructor both test context_, and thread_ exists only when it is set.
        context_ = nullptr;
        kLog.notice("no sound theme player: Talvo's own cues play");
        return;
    }
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Talvo", CA_PROP_APPLICATION_ID,
                            "app.talvo.desktop", nullptr);
    thread_.emplace("talvo-theme-cues", [this](Cue cue, double volume) { playNow(cue, volume); });
}

CanberraCuePlayer::~CanberraCuePlayer() {
    // Joins the cue thread first, so no playNow can still be using the context when it is
    // destroyed.
    thread_.reset();
    if (context_ != nullptr) {
        // Waits for the callbacks of sounds still playing, which free what they were given.
        ca_context_destroy(context_);
    }
}

void CanberraCuePlayer::play(Cue cue, double volume) {
    if (context_ == nullptr || events_.count(cue) == 0) {
        own_.play(cue, volume);
        return;
    }
    thread_->post(cue, volume);
}

void CanberraCuePlayer::playNow(Cue cue, double volume) {
    const std::string& event = events_.at(cue);
    ca_proplist* properties = nullptr;
    if (ca_proplist_create(&properties) != CA_SUCCESS) {
        own_.play(cue, volume);
        return;
    }
    // The volume property is in decibels: 1 gives 0, 0.5 about -6, and 0 is raised to 0.001,
    // giving -60, since the logarithm of 0 is not finite.
    const std::string decibels = std::to_string(20 * std::log10(std::max(volume, 1e-3)));
    ca_proplist_sets(properties, CA_PROP_EVENT_ID, event.c_str());
    ca_proplist_sets(properties, CA_PROP_CANBERRA_VOLUME, decibels.c_str());
    ca_proplist_sets(properties, CA_PROP_MEDIA_ROLE, "event");
    // Once the play has started, the callback owns this and frees it, perhaps before the call
    // below returns.
    auto* pending = new Pending{this, cue, volume};
    const int played =
        ca_context_play_full(context_, 0, properties, &CanberraCallbacks::finished, pending);
    ca_proplist_destroy(properties);
    if (played != CA_SUCCESS) {
        // No callback follows a play that did not start.
        delete pending;
        own_.play(cue, volume);
    }
}

}  // namespace talvo
