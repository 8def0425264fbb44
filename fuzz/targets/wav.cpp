// The backend's WAV validator: any body is answered, and what it accepts is exactly a header and
// the samples it announces.
#include "Wav.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto read = talvo::server::readPcm16MonoWav(body);
    if (const auto* samples = std::get_if<std::vector<std::int16_t>>(&read)) {
        if (talvo::server::kWavHeaderBytes + samples->size() * 2 != size) {
            std::abort();
        }
    } else if (std::get<std::string>(read).empty()) {
        std::abort();  // a refusal always says why
    }
    return 0;
}
