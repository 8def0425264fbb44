// The preferences file as the application finds it at start: any bytes are read, or set aside
// whole when they are not preferences.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/FilePreferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("talvo-fuzz-" + std::to_string(::getpid()));
    static const std::filesystem::path path = folder / "preferences.json";
    static const bool made = std::filesystem::create_directories(folder);
    (void)made;
    ::unlink((path.string() + ".unreadable").c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    talvo::FilePreferences preferences(path);
    (void)preferences.data("hotkey.fnSubstitute");
    (void)preferences.boolean("onboarding.done");
    // Bytes that are not preferences are set aside whole, never lost or half-read.
    if (std::filesystem::exists(path.string() + ".unreadable") == std::filesystem::exists(path)) {
        std::abort();
    }
    return 0;
}
