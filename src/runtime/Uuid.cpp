/*
 * Converts identifiers between 16 raw bytes and their hyphenated text, and makes random ones.
 * `parse` accepts both letter cases, while the two writers share `format` and differ only in the
 * digit table they pass.
 */
#include "runtime/Uuid.h"

#include <algorithm>
#include <random>

namespace talvo {

namespace {

constexpr std::array<std::size_t, 4> kHyphenPositions = {8, 13, 18, 23};

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Hyphens go before bytes 4, 6, 8 and 10, which puts them at the text positions in
// `kHyphenPositions`: four bytes are eight digits, so the first lands at 8.
std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (std::find(kHyphenPositions.begin(), kHyphenPositions.end(), i) !=
            kHyphenPositions.end()) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        // The groups between hyphens have even lengths, so a pair never straddles a hyphen and the
        // last one sits at 34 and 35, inside the checked length.
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return Uuid(bytes);
}

Uuid Uuid::random() {
    // One generator per thread, so concurrent calls share no state.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t word = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    // The version and variant bits overwrite random ones: 0xAB becomes 0x4B here, and 0xFF becomes
    // 0xBF in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::string Uuid::string() const {
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercaseString() const {
    return format(bytes_, "0123456789abcdef");
}

}  // namespace talvo
