#pragma once

#include "runtime/Observable.h"
#include "shell/PermissionProvider.h"

namespace talvo {

// The three grants dictation needs. Main thread only.
class Permissions {
  public:
    virtual ~Permissions() = default;

    // Re-reads all three at once, assigning each field on every call.
    virtual void refresh() = 0;

    virtual const Observable<MicrophoneAuthorization>& microphone() const = 0;
    virtual const Observable<bool>& accessibility() const = 0;
    virtual const Observable<bool>& inputMonitoring() const = 0;
};

}  // namespace talvo
