/*
 * Builds and recognizes the error for an absent session, and gives auth change events their
 * printable names. Maker and test share one domain constant, so they cannot drift apart.
 */
#include "account/SessionSource.h"

namespace talvo {

namespace {

constexpr const char* kSessionMissingDomain = "AuthSessionMissingError";

}  // namespace

Error sessionMissingError() {
    return Error{kSessionMissingDomain, 0, "Auth session missing!"};
}

bool isSessionMissing(const Error& error) {
    // Code and message are ignored, so the message can be reworded without breaking this test.
    return error.domain == kSessionMissingDomain;
}

std::string_view authChangeEventName(AuthChangeEvent event) {
    switch (event) {
        case AuthChangeEvent::initialSession:
            return "initialSession";
        case AuthChangeEvent::passwordRecovery:
            return "passwordRecovery";
        case AuthChangeEvent::signedIn:
            return "signedIn";
        case AuthChangeEvent::signedOut:
            return "signedOut";
        case AuthChangeEvent::tokenRefreshed:
            return "tokenRefreshed";
        case AuthChangeEvent::userUpdated:
            return "userUpdated";
        case AuthChangeEvent::userDeleted:
            return "userDeleted";
        case AuthChangeEvent::mfaChallengeVerified:
            return "mfaChallengeVerified";
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return "unknown";
}

}  // namespace talvo
