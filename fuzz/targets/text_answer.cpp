// The backend's answer to a transcription or an assist request: the text it carries, or an
// error; never a crash, an exception or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "backend/BackendRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    (void)talvo::decodeTextBody(body);
    return 0;
}
