/*
 * Makes the random and hashed strings of a web sign-in and reads parameters out of the URL that
 * comes back. makePkcePair() draws the verifier through randomToken() and hashes its text into the
 * challenge; base64Url() writes both in characters that need no escaping in a URL. Nothing is kept
 * between calls, so the caller holds the verifier until the code is exchanged.
 */
#include "account/Pkce.h"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace talvo {

namespace {

// Bits gather in `buffer` and leave six at a time; a remainder is filled up with zero bits on the
// right. The single byte 0xff gives 111111 and 11 0000, so "_w".
std::string base64Url(const unsigned char* bytes, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        buffer = buffer << 8 | bytes[i];
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[buffer >> bits & 0x3f]);
        }
    }
    if (bits > 0) {
        out.push_back(kAlphabet[buffer << (6 - bits) & 0x3f]);
    }
    return out;
}

}  // namespace

std::string randomToken(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        // Without randomness there is no safe sign-in; better to stop than to go on weakly.
        std::abort();
    }
    return base64Url(raw.data(), raw.size());
}

std::string urlEscaped(const std::string& text) {
    char* out = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = out != nullptr ? out : "";
    curl_free(out);
    return result;
}

PkcePair makePkcePair() {
    PkcePair pair;
    pair.verifier = randomToken(48);  // 64 characters
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size(),
           digest);
    pair.challenge = base64Url(digest, sizeof digest);
    return pair;
}

// The first match wins, and names are compared undecoded. A name without '=' yields an empty
// value, not none.
std::optional<std::string> queryParameter(const std::string& url, const std::string& name) {
    std::size_t start = url.find('?');
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::string query = url.substr(start + 1, url.find('#') - start - 1);
    std::size_t at = 0;
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
            // Done before decoding, so that an encoded plus (%2B) still comes out as a plus.
            std::replace(value.begin(), value.end(), '+', ' ');
            int length = 0;
            char* decoded =
                curl_easy_unescape(nullptr, value.c_str(), static_cast<int>(value.size()), &length);
            std::string result(decoded, static_cast<std::size_t>(length));
            curl_free(decoded);
            return result;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace talvo
