#pragma once

#include <filesystem>

#include "account/FallbackSecretStore.h"

namespace talvo {

// Secrets in a JSON file readable only by the user (0600, in a 0700 folder), replaced whole on
// every write so that a crash never leaves half a file.
class FileSecretStore final : public BlockingSecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

    Expected<std::optional<std::string>> read(const std::string& key) override;
    Expected<Done> write(const std::string& key, const std::string& value) override;
    Expected<Done> erase(const std::string& key) override;

  private:
    std::filesystem::path path_;
};

}  // namespace talvo
