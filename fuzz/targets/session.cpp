// A session as the account service answers it, or as it was kept in the secret store: decoded or
// refused, never a crash, an exception or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/StoredSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const talvo::Json body = talvo::Json::parse(text, nullptr, false);
    for (const auto expiry :
         {talvo::SessionExpiry::relativeToNow, talvo::SessionExpiry::storedAbsolute}) {
        (void)talvo::decodeSession(body, expiry, 1'800'000'000.0);
    }
    return 0;
}
