// The secrets file as the application finds it: any bytes are read or refused, and a write over
// them leaves a file that reads back what was written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/FileSecretStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("talvo-fuzz-secrets-" + std::to_string(::getpid()));
    static const std::filesystem::path path = folder / "secrets.json";
    static const bool made = std::filesystem::create_directories(folder);
    (void)made;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    talvo::FileSecretStore store(path);
    (void)store.read("sb-127-auth-token");
    if (!store.write("sb-127-auth-token", "{\"access_token\":\"a\"}")) {
        std::abort();
    }
    const auto back = store.read("sb-127-auth-token");
    if (!back || *back != std::optional<std::string>("{\"access_token\":\"a\"}")) {
        std::abort();
    }
    return 0;
}
