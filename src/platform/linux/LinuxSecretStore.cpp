/*
 * Stores each secret as a keyring item found by its key, through libsecret's synchronous calls,
 * which block until the service answers. The factory pairs this store with the file store and
 * leaves the choice between them to FallbackSecretStore.
 */
#include "platform/linux/LinuxSecretStore.h"

#include <libsecret/secret.h>

namespace talvo {

namespace {

constexpr const char* kDomain = "SecretStore";

// Items are looked up by this name and attribute, so changing either makes the secrets already
// saved unfindable. The null name ends the attribute list.
const SecretSchema kSchema = {
    "app.talvo.desktop.Secret",
    SECRET_SCHEMA_NONE,
    {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// Takes ownership of the error: code and message are copied before it is freed, so callers must
// not use it afterwards.
Unexpected<Error> failure(GError* error) {
    Error value{kDomain, error->code, error->message};
    g_error_free(error);
    return Unexpected<Error>{std::move(value)};
}

class KeyringSecretStore final : public BlockingSecretStore {
  public:
    Expected<std::optional<std::string>> read(const std::string& key) override {
        GError* error = nullptr;
        gchar* value =
            secret_password_lookup_sync(&kSchema, nullptr, &error, "key", key.c_str(), nullptr);
        if (error != nullptr) {
            return failure(error);
        }
        // Null without an error means there is no such item, which is an answer and not a failure.
        if (value == nullptr) {
            return std::optional<std::string>();
        }
        std::string result(value);
        secret_password_free(value);
        return std::optional(std::move(result));
    }
    Expected<Done> write(const std::string& key, const std::string& value) override {
        GError* error = nullptr;
        // Storing under a key that already has an item updates that item. The label is for people
        // to read and plays no part in lookups.
        secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, ("Talvo " + key).c_str(),
                                   value.c_str(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error != nullptr) {
            return failure(error);
        }
        return Done{};
    }
    Expected<Done> erase(const std::string& key) override {
        GError* error = nullptr;
        // The call returns false when nothing matched, so only the error is checked and erasing an
        // absent key succeeds.
        secret_password_clear_sync(&kSchema, nullptr, &error, "key", key.c_str(), nullptr);
        if (error != nullptr) {
            return failure(error);
        }
        return Done{};
    }
};

}  // namespace

std::unique_ptr<SecretStore> makeLinuxSecretStore(const std::filesystem::path& dataDirectory) {
    return std::make_unique<FallbackSecretStore>(
        std::make_unique<KeyringSecretStore>(),
        std::make_unique<FileSecretStore>(dataDirectory / "secrets.json"));
}

}  // namespace talvo
