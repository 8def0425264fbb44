/*
 * Turns a microphone authorization value into a fixed name that matches its enumerator.
 */
#include "shell/PermissionProvider.h"

namespace talvo {

std::string_view microphoneAuthorizationName(MicrophoneAuthorization authorization) {
    switch (authorization) {
        case MicrophoneAuthorization::notDetermined:
            return "notDetermined";
        case MicrophoneAuthorization::restricted:
            return "restricted";
        case MicrophoneAuthorization::denied:
            return "denied";
        case MicrophoneAuthorization::authorized:
            return "authorized";
    }
    // Reached only by a value outside the four enumerators, as a cast from an integer can give.
    return "unknown";
}

}  // namespace talvo
