#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace talvo {

// The PKCE pair of one OAuth sign-in: a random verifier and its S256 challenge.
struct PkcePair {
    std::string verifier;
    std::string challenge;
};
PkcePair makePkcePair();

// `bytes` random bytes from the system's generator, base64url without padding.
std::string randomToken(std::size_t bytes);

// The value of query parameter `name` in `url`, decoded; none when absent.
std::optional<std::string> queryParameter(const std::string& url, const std::string& name);

// `text` percent-encoded for a query value.
std::string urlEscaped(const std::string& text);

}  // namespace talvo
