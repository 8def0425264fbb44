#include "account/SessionSource.h"

namespace talvo {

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
    return "unknown";
}

}  // namespace talvo
