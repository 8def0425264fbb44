/*
 * Signs and checks HS256 tokens on top of an unpadded base64url codec and OpenSSL's HMAC. Signing
 * encodes header and claims, joins them with a dot and appends the MAC of that text. Verifying
 * goes the other way and reads the claims only once the signature over the received text matches.
 */
#include "Jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace talvo::server {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns the raw digest bytes, not hex.
std::string hmacSha256(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

// Three bytes become four characters, and a shorter tail gets no '=' padding: "Man" gives "TWFu",
// "Ma" gives "TWE" and "M" gives "TQ".
std::string base64UrlEncode(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

std::optional<std::string> base64UrlDecode(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        // The length of 64 leaves out the terminating NUL, so a NUL in the input is refused, as is
        // '=' padding.
        const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
        if (at == nullptr) {
            return std::nullopt;
        }
        // For "TQ" the values 19 and 16 make 1232 in 12 bits; shifting out the lowest 4 leaves 77,
        // which is "M". Older bits run off the top harmlessly, as the mask keeps one byte.
        buffer = buffer << 6 | static_cast<unsigned>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(buffer >> bits & 0xFF);
        }
    }
    if (bits >= 6) {
        return std::nullopt;  // a lone sixth of a byte cannot end a valid encoding
    }
    return out;
}

// Adds no claims of its own: the caller must supply a numeric "exp", or `verifyJwt` will refuse
// the token.
std::string signJwt(const nlohmann::json& claims, const std::string& secret) {
    const std::string signingInput =
        base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64UrlEncode(claims.dump());
    return signingInput + "." + base64UrlEncode(hmacSha256(secret, signingInput));
}

VerifiedJwt verifyJwt(const std::string& token, const std::string& secret, long long now) {
    const std::size_t first = token.find('.');
    const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
    // Exactly two dots are allowed, that is three parts.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
        return {std::nullopt, JwtFailure::malformed};
    }
    const auto header = base64UrlDecode(token.substr(0, first));
    const auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
    const auto signature = base64UrlDecode(token.substr(second + 1));
    if (!header || !payload || !signature) {
        return {std::nullopt, JwtFailure::malformed};
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails
    // below.
    const auto headerJson = nlohmann::json::parse(*header, nullptr, false);
    // Any JSON may stand in a header someone else wrote: "alg" must be the string itself.
    const auto algorithm = headerJson.is_object() ? headerJson.find("alg") : headerJson.end();
    if (algorithm == headerJson.end() || !algorithm->is_string() || *algorithm != "HS256") {
        return {std::nullopt, JwtFailure::malformed};
    }
    // Computed over the encoded text as received, since encoding the parsed JSON again could give
    // different bytes.
    const std::string expected = hmacSha256(secret, token.substr(0, second));
    // The sizes are compared first because the constant-time comparison reads the same number of
    // bytes from both.
    if (expected.size() != signature->size() ||
        CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
        return {std::nullopt, JwtFailure::badSignature};
    }
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number()) {
        return {std::nullopt, JwtFailure::malformed};
    }
    // A token is already expired in the second "exp" names: with 1000, it passes at 999 and fails
    // at 1000. Fractions are cut off.
    if (claims["exp"].get<long long>() <= now) {
        return {std::nullopt, JwtFailure::expired};
    }
    // The failure value means nothing here; callers must test `claims` first.
    return {std::move(claims), JwtFailure::malformed};
}

}  // namespace talvo::server
