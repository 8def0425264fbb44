#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// A 128-bit identifier, written as 36 hyphenated hexadecimal characters.
class Uuid {
  public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Accepts upper or lower case in the 8-4-4-4-12 form.
    static std::optional<Uuid> parse(std::string_view text);
    // A random (version 4) identifier.
    static Uuid random();

    // Upper case, as the platform writes it.
    std::string string() const;
    std::string lowercaseString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace talvo

template <>
struct std::hash<talvo::Uuid> {
    std::size_t operator()(const talvo::Uuid& uuid) const noexcept {
        std::size_t h = 0;
        for (std::uint8_t b : uuid.bytes()) {
            h = h * 131 + b;
        }
        return h;
    }
};
