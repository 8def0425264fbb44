/*
 * Translates between desktop global shortcuts and key events in both directions: one function
 * builds the list of shortcuts to request, the other turns an activated or deactivated id back
 * into an event. The ids are all that links the two, so both work from the same constants; change
 * an id's form in one and the other must follow.
 */
#include "input/DesktopShortcuts.h"

#include <cctype>

namespace talvo {

namespace {

constexpr std::string_view kDictate = "dictate";
constexpr std::string_view kAssistant = "dictate-assistant";
constexpr std::string_view kCancel = "cancel";
constexpr std::string_view kLetterPrefix = "key-";

}  // namespace

std::vector<PortalShortcut> portalShortcuts(const std::set<KeyCode>& letters) {
    std::vector<PortalShortcut> shortcuts = {
        {std::string(kDictate), "Hold to dictate", "CTRL+ALT+SPACE"},
        {std::string(kAssistant), "Hold to ask the assistant", "CTRL+ALT+SHIFT+SPACE"},
        {std::string(kCancel), "Cancel the dictation", "CTRL+ALT+PERIOD"},
    };
    for (const KeyCode keyCode : letters) {
        const std::optional<char32_t> character = characterForKeyCode(keyCode);
        // A key with no character can have no id, so it is left out and no shortcut is requested
        // for it.
        if (!character) {
            continue;
        }
        // The id holds the character as a single byte, which portalShortcutEvent reads back from
        // its end: 'd' gives "key-d" with the trigger "CTRL+ALT+D".
        const auto letter = static_cast<char>(*character);
        const std::string upper(
            1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        shortcuts.push_back({std::string(kLetterPrefix) + letter,
                             "Shortcut " + upper + ", tapped while dictating",
                             "CTRL+ALT+" + upper});
    }
    return shortcuts;
}

std::optional<BoundKeyEvent> portalShortcutEvent(std::string_view id, bool activated) {
    using Kind = BoundKeyEvent::Kind;
    if (id == kDictate || id == kAssistant) {
        if (!activated) {
            // Both dictation shortcuts end in the same chordUp; only the press tells them apart.
            return BoundKeyEvent{Kind::chordUp};
        }
        return BoundKeyEvent{id == kDictate ? Kind::chordDown : Kind::chordDownShifted};
    }
    if (id == kCancel) {
        // Escape is pressed and let go at once; its release tells nothing more.
        return activated ? std::optional(BoundKeyEvent{Kind::escape}) : std::nullopt;
    }
    // Exactly one character must follow the prefix, so "key-" and "key-ab" both fall through to
    // the foreign event below.
    if (id.substr(0, kLetterPrefix.size()) == kLetterPrefix &&
        id.size() == kLetterPrefix.size() + 1) {
        const std::optional<KeyCode> keyCode =
            keyCodeForCharacter(static_cast<unsigned char>(id.back()));
        if (keyCode) {
            return BoundKeyEvent{activated ? Kind::letterDown : Kind::letterUp, *keyCode};
        }
    }
    return BoundKeyEvent{};
}

}  // namespace talvo
