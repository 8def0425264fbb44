#pragma once

#include <string>

#include "runtime/Error.h"
#include "runtime/Task.h"

namespace talvo {

// The platform's web authentication: shows `url` in the user's browser and hands back the URL
// the flow ends on: the first one with `callbackScheme` whose "state" query parameter is `state`.
// Main thread only.
class WebAuthSession {
  public:
    // The error of a user who closes the sign-in before it ends.
    static constexpr const char* kErrorDomain =
        "com.apple.AuthenticationServices.WebAuthenticationSession";
    static constexpr long kCanceledLogin = 1;

    virtual ~WebAuthSession() = default;
    virtual Task<Expected<std::string>> authenticate(std::string url, std::string callbackScheme,
                                                     std::string state) = 0;
    // Ends a sign-in still waiting, as if the user had closed it: `authenticate` fails with
    // `kCanceledLogin`, and an answer for it that comes later is refused.
    virtual void cancel() = 0;
};

}  // namespace talvo
