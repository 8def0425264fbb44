/*
 * Picks the one status the HUD shows from two dictation flags and the provider's state, the first
 * match winning.
 */
#include "app/HUDStatusRule.h"

namespace talvo {

HUDStatus hudStatusFor(bool transcribing, bool recording, const ProviderStatus& provider) {
    // Tested before recording, so transcribing wins when both flags are set.
    if (transcribing) {
        return HUDStatus::transcribing();
    }
    if (recording) {
        return HUDStatus::listening();
    }
    switch (provider.kind()) {
        case ProviderStatus::Kind::notReady:
            return HUDStatus::providerNotReady(provider.message());
        case ProviderStatus::Kind::preparing:
            return HUDStatus::loadingProvider();
        case ProviderStatus::Kind::ready:
            return HUDStatus::listening();
        case ProviderStatus::Kind::busy:
            return HUDStatus::transcribing();
        case ProviderStatus::Kind::error:
            break;
    }
    // The error kind breaks out of the switch to here, so each path returns a status.
    return HUDStatus::error(provider.message());
}

}  // namespace talvo
