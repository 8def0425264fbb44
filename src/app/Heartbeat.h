#pragma once

#include <optional>
#include <string>

#include "account/Account.h"
#include "backend/ProviderStatus.h"
#include "runtime/Json.h"
#include "shell/PermissionProvider.h"

namespace talvo {

// What the "session_start" event reports: the grants, the account and the provider as they are.
struct HeartbeatFacts {
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool accessibility = false;
    bool inputMonitoring = false;
    AuthStatus::Kind auth = AuthStatus::Kind::unknown;
    bool signedIn = false;
    std::string providerId;
    ProviderStatus provider = ProviderStatus::preparing();
    bool hotkeyInstalled = false;
};

// The "session_start" event for `facts`; none while the account is not known yet or the provider
// is busy, when the picture is about to change.
std::optional<Json> heartbeatEvent(const HeartbeatFacts& facts);

// The provider's status as usage events name it.
std::string providerStatusName(const ProviderStatus& status);

}  // namespace talvo
