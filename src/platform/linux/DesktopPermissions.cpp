/*
 * Turns probe results into permission answers. Keystroke and key event checks run their probe on
 * every call, while the microphone's answer is kept in microphone_ and renewed through
 * tryMicrophone and settle. With a queue, later tries run on trying_, whose thread only probes and
 * posts the result; the state changes when the queue runs the answer.
 */
#include "platform/linux/DesktopPermissions.h"

#include "platform/linux/PulseAudioEngine.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Permissions");

}  // namespace

DesktopPermissions::DesktopPermissions(Probes probes, const Clock& clock, MainQueue* queue)
    : probes_(std::move(probes)), clock_(clock), queue_(queue) {}

DesktopPermissions::~DesktopPermissions() {
    // A probe still running is waited for, since destroying a joinable std::thread ends the
    // program.
    if (trying_.joinable()) {
        trying_.join();
    }
}

void DesktopPermissions::tryMicrophone(std::function<void()> then) {
    microphoneTriedAt_ = clock_.now();
    // This path probes in place, so `then` has run by the time the call returns.
    if (queue_ == nullptr || microphone_ == MicrophoneAuthorization::notDetermined) {
        settle(probes_.microphone());
        if (then) {
            then();
        }
        return;
    }
    if (then) {
        afterTry_.push_back(std::move(then));
    }
    // One probe at a time: a request made while one is away only queues its callback and shares
    // that answer.
    if (std::exchange(tryingAway_, true)) {
        return;
    }
    if (trying_.joinable()) {
        trying_.join();  // finished: its answer has been handled
    }
    auto answered = owner_.bind([this](const Expected<Done>& opened) {
        // Flag and thread are cleared before the callbacks run, and afterTry_ is emptied first, so
        // a callback may ask again and start a new try without disturbing the loop below.
        tryingAway_ = false;
        trying_.join();
        const MicrophoneAuthorization before = microphone_;
        settle(opened);
        for (auto& after : std::exchange(afterTry_, {})) {
            after();
        }
        if (microphone_ != before && microphoneChanged_) {
            microphoneChanged_();
        }
    });
    trying_ = std::thread([probe = probes_.microphone, answered, queue = queue_]() mutable {
        Expected<Done> opened = probe();
        queue->post([answered, opened = std::move(opened)]() mutable { answered(opened); });
    });
}

void DesktopPermissions::settle(const Expected<Done>& opened) {
    // No capture device at all is not a refusal: nothing can be granted until one is plugged in.
    const MicrophoneAuthorization now = opened ? MicrophoneAuthorization::authorized
                                        : opened.error().code == PulseAudioEngine::kNoMicrophoneCode
                                            ? MicrophoneAuthorization::restricted
                                            : MicrophoneAuthorization::denied;
    // Logged on a change only, so a denial met again on each retry gives one line.
    if (now != microphone_) {
        if (opened) {
            kLog.info("microphone: a capture stream opens on the default source");
        } else {
            kLog.error("microphone: %{public}s", opened.error().description);
        }
    }
    microphone_ = now;
}

MicrophoneAuthorization DesktopPermissions::microphoneAuthorization() {
    // A denial from a try begun at 100 s is returned as it stands at 104 s; asked at 105 s, it
    // starts another try. With a queue, that call still returns the old answer.
    if (microphone_ == MicrophoneAuthorization::notDetermined ||
        ((microphone_ == MicrophoneAuthorization::denied ||
          microphone_ == MicrophoneAuthorization::restricted) &&
         clock_.now() - microphoneTriedAt_ >= kMicrophoneRetrySeconds)) {
        tryMicrophone();
    }
    return microphone_;
}

void DesktopPermissions::requestMicrophoneAccess(std::function<void(bool granted)> completion) {
    tryMicrophone([this, completion = std::move(completion)] {
        completion(microphone_ == MicrophoneAuthorization::authorized);
    });
}

bool DesktopPermissions::isAccessibilityTrusted() {
    const bool trusted = probes_.keystrokes();
    // The flag limits the log to one line per loss; regaining access resets it.
    if (!trusted && !std::exchange(keystrokesLogged_, true)) {
        kLog.error("the paste keystroke cannot reach other applications");
    } else if (trusted) {
        keystrokesLogged_ = false;
    }
    return trusted;
}

bool DesktopPermissions::isProcessTrusted() {
    return isAccessibilityTrusted();
}

bool DesktopPermissions::checkInputMonitoringAccess() {
    const bool available = probes_.keyEvents();
    if (!available && !std::exchange(keyEventsLogged_, true)) {
        kLog.error("the keys of the chord do not reach Talvo yet");
    } else if (available) {
        keyEventsLogged_ = false;
    }
    return available;
}

bool DesktopPermissions::requestInputMonitoringAccess() {
    // The desktop asking the user itself leaves nothing to open.
    if (probes_.askForKeyEvents && probes_.askForKeyEvents()) {
        return true;
    }
    return checkInputMonitoringAccess();
}

bool DesktopPermissions::requestAccessibilityAccess() {
    return probes_.askForKeystrokes && probes_.askForKeystrokes();
}

}  // namespace talvo
