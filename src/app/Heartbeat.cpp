/*
 * Turns a snapshot of permissions, account and provider state into the JSON of one usage event, or
 * into nothing while that state is unsettled. It keeps no state and sends nothing itself.
 */
#include "app/Heartbeat.h"

namespace talvo {

std::string providerStatusName(const ProviderStatus& status) {
    switch (status.kind()) {
        case ProviderStatus::Kind::notReady:
            return "not_ready";
        case ProviderStatus::Kind::preparing:
            return "preparing";
        case ProviderStatus::Kind::ready:
            return "ready";
        case ProviderStatus::Kind::busy:
            return "busy";
        case ProviderStatus::Kind::error:
            return "error";
    }
    // Reached only for a value outside the enumerators, since each case returns.
    return "error";
}

std::optional<Json> heartbeatEvent(const HeartbeatFacts& facts) {
    if (facts.auth == AuthStatus::Kind::unknown ||
        facts.provider.kind() == ProviderStatus::Kind::busy) {
        return std::nullopt;
    }
    return Json{
        {"event_type", "session_start"},
        {"permissions_mic", static_cast<int>(facts.microphone)},
        {"permissions_accessibility", facts.accessibility},
        {"permissions_input_monitoring", facts.inputMonitoring},
        {"signed_in", facts.signedIn},
        {"provider_id", facts.providerId},
        {"provider_status", providerStatusName(facts.provider)},
        {"hotkey_installed", facts.hotkeyInstalled},
    };
}

}  // namespace talvo
