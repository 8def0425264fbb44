// A session as the account service answers it, or as it was kept in the secret store: decoded or
// refused with a reason. What is accepted keeps its tokens exactly as they came.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/StoredSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const talvo::Json body = talvo::Json::parse(text, nullptr, false);
    for (const auto expiry :
         {talvo::SessionExpiry::relativeToNow, talvo::SessionExpiry::storedAbsolute}) {
        const auto session = talvo::decodeSession(body, expiry, 1'800'000'000.0);
        if (!session) {
            if (session.error().description.empty()) {
                std::abort();
            }
            continue;
        }
        if (session->session.accessToken != body["access_token"].get<std::string>() ||
            session->refreshToken != body["refresh_token"].get<std::string>() ||
            std::isnan(session->expiresAt)) {
            std::abort();
        }
    }
    return 0;
}
