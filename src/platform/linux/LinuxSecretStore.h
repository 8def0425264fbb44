#pragma once

#include <filesystem>
#include <memory>

#include "account/SecretStore.h"
#include "platform/linux/FileSecretStore.h"

namespace talvo {

// The desktop keyring through libsecret whenever a secret service answers, otherwise the file
// `<data directory>/secrets.json`; never both.
std::unique_ptr<SecretStore> makeLinuxSecretStore(const std::filesystem::path& dataDirectory);

}  // namespace talvo
