/*
 * Turns the paste key and its modifier flags into the ordered presses and releases that type it.
 * Nothing is sent from here: the caller gets the whole list, or nullopt, before the first key goes
 * out.
 */
#include "platform/wayland/PasteKeysyms.h"

#include "app/TextInjector.h"
#include "input/HotkeyPorts.h"

namespace talvo {

namespace {

constexpr std::uint32_t kKeysymControl = 0xffe3;
constexpr std::uint32_t kKeysymV = 0x76;
constexpr std::uint32_t kKeysymInsert = 0xff63;

}  // namespace

std::optional<std::vector<KeysymPress>> pasteKeysyms(KeyCode keyCode, std::uint64_t flags) {
    const std::uint32_t key = keyCode == kKeyCodeV        ? kKeysymV
                              : keyCode == kKeyCodeInsert ? kKeysymInsert
                                                          : 0;
    // Zero marks a key that is neither V nor Insert.
    if (key == 0) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> modifiers;
    if ((flags & TextInjector::kCommandFlag) != 0 || (flags & kModifierControl) != 0) {
        modifiers.push_back(kKeysymControl);
    }
    if ((flags & kModifierShift) != 0) {
        modifiers.push_back(kKeysymShift);
    }
    std::vector<KeysymPress> presses;
    for (const std::uint32_t modifier : modifiers) {
        presses.push_back({modifier, true});
    }
    presses.push_back({key, true});
    presses.push_back({key, false});
    // Walked backwards: Control and Shift with V give 0xffe3, 0xffe1, 0x76 down, then 0x76,
    // 0xffe1, 0xffe3 up.
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
        presses.push_back({*modifier, false});
    }
    return presses;
}

}  // namespace talvo
