/*
 * Ties Talvo to sway in two directions: one function writes the configuration lines whose bindings
 * run "nop talvo-…" commands, the other turns such a command, once sway reports it, back into a
 * key event. Both sides must agree on the command words, so a verb changed in the generated text
 * has to change in the parser too, and configurations users have already pasted keep the old
 * words. Neither function holds state. Letters pass through the shared key table in both
 * directions, and a command that does not fit yields an empty event.
 */
#include "input/SwayBindings.h"

#include <string>

namespace talvo {

namespace {

// The generated lines spell this prefix out again in their own text; the parser drops whatever
// does not begin with it, which keeps the user's other bindings out.
constexpr std::string_view kPrefix = "nop talvo-";

// The chord in both orders of pressing, plain and with Shift held first; the release in the same
// four forms, since sway matches a binding's modifiers exactly.
constexpr std::string_view kChordLines =
    "bindsym --no-repeat Control+Alt_L nop talvo-press\n"
    "bindsym --no-repeat Alt+Control_L nop talvo-press\n"
    "bindsym --release Control+Alt_L nop talvo-release\n"
    "bindsym --release Alt+Control_L nop talvo-release\n"
    "bindsym --no-repeat Shift+Control+Alt_L nop talvo-press shift\n"
    "bindsym --no-repeat Shift+Alt+Control_L nop talvo-press shift\n"
    "bindsym --release Shift+Control+Alt_L nop talvo-release\n"
    "bindsym --release Shift+Alt+Control_L nop talvo-release\n"
    "bindsym --no-repeat Control+Alt+Shift_L nop talvo-shift-press\n"
    "bindsym --release Control+Alt+Shift_L nop talvo-shift-release\n"
    "bindsym Control+Alt+Escape nop talvo-escape\n";

std::string letterLines(const std::set<KeyCode>& letters) {
    std::string lines;
    for (const KeyCode keyCode : letters) {
        const std::optional<char32_t> character = characterForKeyCode(keyCode);
        // A code outside the table has no character to bind, so it gets no lines.
        if (!character) {
            continue;
        }
        const std::string key(1, static_cast<char>(*character));
        lines += "bindsym --no-repeat Control+Alt+" + key + " nop talvo-key " + key + "\n";
        lines += "bindsym --release Control+Alt+" + key + " nop talvo-key-release " + key + "\n";
    }
    return lines;
}

std::string indented(std::string_view lines, std::string_view indent) {
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        out += std::string(indent);
        // Takes the line with its newline and moves on behind it. The text must end in a newline:
        // otherwise `end` would be npos and `start` would wrap round to 0.
        out += lines.substr(start, end - start + 1);
        start = end + 1;
    }
    return out;
}

// The letter of "talvo-key e": one character of the key table.
KeyCode keyCodeOf(std::string_view argument) {
    if (argument.size() != 1) {
        return kKeyCodeUnknown;
    }
    // The cast keeps a byte above 127 from turning negative and widening into a huge character.
    return keyCodeForCharacter(static_cast<unsigned char>(argument.front()))
        .value_or(kKeyCodeUnknown);
}

}  // namespace

// "nop talvo-key e" loses its prefix, splits at the first space into verb "key" and argument "e",
// and becomes a letterDown with the code of E.
BoundKeyEvent swayBindingFromCommand(std::string_view command) {
    using Kind = BoundKeyEvent::Kind;
    if (command.substr(0, kPrefix.size()) != kPrefix) {
        return {};
    }
    const std::string_view rest = command.substr(kPrefix.size());
    const std::size_t space = rest.find(' ');
    const std::string_view verb = rest.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Handled before the other arguments, because "shift" is a word and not a key of the table.
    if (verb == "press") {
        if (argument.empty()) {
            return {Kind::chordDown};
        }
        return argument == "shift" ? BoundKeyEvent{Kind::chordDownShifted} : BoundKeyEvent{};
    }
    if (!argument.empty()) {
        const KeyCode keyCode = keyCodeOf(argument);
        if (keyCode == kKeyCodeUnknown) {
            return {};
        }
        if (verb == "key") {
            return {Kind::letterDown, keyCode};
        }
        return verb == "key-release" ? BoundKeyEvent{Kind::letterUp, keyCode} : BoundKeyEvent{};
    }
    if (verb == "release") {
        return {Kind::chordUp};
    }
    if (verb == "shift-press") {
        return {Kind::shiftDown};
    }
    if (verb == "shift-release") {
        return {Kind::shiftUp};
    }
    return verb == "escape" ? BoundKeyEvent{Kind::escape} : BoundKeyEvent{};
}

std::string swayBindingsConfig(const std::set<KeyCode>& letters) {
    const std::string bindings = std::string(kChordLines) + letterLines(letters);
    std::string config =
        "# Talvo: hold Control+Alt to dictate, with Shift for the assistant and a letter for a\n"
        "# shortcut, Escape with it to cancel. sway tells of no release after another key, so\n"
        "# with Shift or a letter the dictation ends at the first key let go. While the words are\n"
        "# transcribed Talvo switches to the mode below, where Escape alone cancels.\n";
    config += bindings;
    // While a sway mode is on, only that mode's bindings apply, so the chord lines are repeated
    // inside it.
    config += "mode \"" + std::string(kSwayDictationMode) + "\" {\n";
    config += indented(bindings, "    ");
    config += "    bindsym Escape nop talvo-escape\n";
    config += "}\n";
    return config;
}

}  // namespace talvo
