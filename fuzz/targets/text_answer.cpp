// The backend's answer to a transcription or an assist request: the text it carries, or an error
// that says why there is none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/BackendRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto text = talvo::decodeTextBody(body);
    if (!text && text.error().description.empty()) {
        std::abort();
    }
    return 0;
}
