#pragma once

#include "runtime/Json.h"

namespace talvo {

// Fire-and-forget delivery of usage events: returns at once and never fails towards the caller.
class UsageEvents {
  public:
    virtual ~UsageEvents() = default;
    // `event` is a JSON object; the installation envelope is added by the reporter.
    virtual void report(Json event) = 0;
};

}  // namespace talvo
