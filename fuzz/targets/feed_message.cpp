// The change feed's messages as the application reads them off the socket: anything is decoded
// or refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/FeedMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const talvo::Expected<talvo::FeedMessage> message = talvo::decodeFeedMessage(text);
    if (!message && message.error().description.empty()) {
        std::abort();
    }
    return 0;
}
