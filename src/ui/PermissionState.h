#pragma once

#include <string_view>

#include "runtime/Observable.h"

namespace talvo {

// The platform's capture authorization for audio; the numbers are the platform's own and travel
// in usage events.
enum class MicrophoneAuthorization {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3
};

std::string_view microphoneAuthorizationName(MicrophoneAuthorization authorization);

// The three grants dictation needs. Main thread only.
class PermissionState {
  public:
    virtual ~PermissionState() = default;

    // Re-reads all three at once, assigning each field on every call.
    virtual void refresh() = 0;

    virtual const Observable<MicrophoneAuthorization>& microphone() const = 0;
    virtual const Observable<bool>& accessibility() const = 0;
    virtual const Observable<bool>& inputMonitoring() const = 0;
};

}  // namespace talvo
