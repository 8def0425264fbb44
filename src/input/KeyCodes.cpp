/*
 * Maps letters and digits to key codes and back by scanning one shared table from the front, so
 * that both directions agree; a miss gives an empty optional.
 */
#include "input/KeyCodes.h"

#include <array>
#include <utility>

namespace talvo {

namespace {

// Code 0 is a real key, the letter a, so zero cannot serve as a mark for no key.
constexpr std::array<std::pair<char32_t, KeyCode>, 36> kAlphanumericKeys = {{
    {U'a', 0},  {U's', 1},  {U'd', 2},  {U'f', 3},  {U'h', 4},  {U'g', 5},  {U'z', 6},  {U'x', 7},
    {U'c', 8},  {U'v', 9},  {U'b', 11}, {U'q', 12}, {U'w', 13}, {U'e', 14}, {U'r', 15}, {U'y', 16},
    {U't', 17}, {U'o', 31}, {U'u', 32}, {U'i', 34}, {U'p', 35}, {U'l', 37}, {U'j', 38}, {U'k', 40},
    {U'n', 45}, {U'm', 46}, {U'1', 18}, {U'2', 19}, {U'3', 20}, {U'4', 21}, {U'5', 23}, {U'6', 22},
    {U'7', 26}, {U'8', 28}, {U'9', 25}, {U'0', 29},
}};

}  // namespace

std::optional<KeyCode> keyCodeForCharacter(char32_t character) {
    for (const auto& [key, code] : kAlphanumericKeys) {
        if (key == character) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<char32_t> characterForKeyCode(KeyCode code) {
    for (const auto& [key, keyCode] : kAlphanumericKeys) {
        if (keyCode == code) {
            return key;
        }
    }
    return std::nullopt;
}

}  // namespace talvo
