// The server's token check: any bearer text is verified or refused, and never accepted unless
// signed with the secret.
#include "Jwt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string secret = "fuzzing secret";
    const talvo::server::VerifiedJwt verified =
        talvo::server::verifyJwt(text, secret, 1'800'000'000);
    // Accepted only for its signature: the same text under another secret is refused.
    if (verified.claims && talvo::server::verifyJwt(text, "another secret", 1'800'000'000).claims) {
        std::abort();
    }
    return 0;
}
