/*
 * Keeps secrets as text members of one JSON object and caches nothing: each call parses the file
 * afresh, and a change rewrites it whole. A file that is not an object is an error to a read,
 * while a write or an erase starts over from an empty object. Changes must not overlap, or one can
 * drop the other's key.
 */
#include "platform/linux/FileSecretStore.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/linux/AtomicFile.h"
#include "runtime/Json.h"

namespace talvo {

namespace {

constexpr const char* kDomain = "SecretStore";

Expected<Json> readAll(const std::filesystem::path& path) {
    std::ifstream file(path);
    // Before the first write there is no file, which counts as an empty store, not a failure.
    if (!file) {
        return Json::object();
    }
    const Json all =
        Json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
    if (!all.is_object()) {
        return fail(kDomain, 1, path.string() + " is not a JSON object");
    }
    return all;
}

Expected<Done> writeAll(const std::filesystem::path& path, const Json& all) {
    return replaceFileAtomically(path, all.dump(), S_IRUSR | S_IWUSR, S_IRWXU);
}

}  // namespace

Expected<std::optional<std::string>> FileSecretStore::read(const std::string& key) {
    Expected<Json> all = readAll(path_);
    if (!all) {
        return Unexpected<Error>{all.error()};
    }
    auto found = all->find(key);
    if (found == all->end() || !found->is_string()) {
        return std::optional<std::string>();
    }
    return std::optional(found->get<std::string>());
}

Expected<Done> FileSecretStore::write(const std::string& key, const std::string& value) {
    Expected<Json> all = readAll(path_);
    Json updated = all ? *all : Json::object();  // an unreadable file is replaced
    updated[key] = value;
    return writeAll(path_, updated);
}

Expected<Done> FileSecretStore::erase(const std::string& key) {
    Expected<Json> all = readAll(path_);
    // Erasing an absent key succeeds without a rewrite; an unreadable file goes on to be replaced
    // by an empty object.
    if (all && !all->contains(key)) {
        return Done{};
    }
    Json updated = all ? *all : Json::object();
    updated.erase(key);
    return writeAll(path_, updated);
}

}  // namespace talvo
