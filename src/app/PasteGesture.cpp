/*
 * Chooses the paste keystroke for a window from its class and instance names. The policy holds a
 * lower-case list of terminals, either the built-in one or one read from the preferences, and
 * checks it after a fixed list of Shift+Insert programs. Whatever matches neither list gets the
 * ordinary paste.
 */
#include "app/PasteGesture.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "runtime/Json.h"

namespace talvo {

namespace {

// Terminals that paste CLIPBOARD with Control+Shift+V as they come, by class or instance name.
constexpr std::string_view kTerminals[] = {
    "gnome-terminal", "gnome-terminal-server", "konsole", "xfce4-terminal", "terminator", "tilix",
    "alacritty", "kitty", "st", "st-256color", "lxterminal", "mate-terminal", "qterminal",
    "terminology", "wezterm", "org.wezfurlong.wezterm", "foot", "sakura", "guake", "tilda",
    "yakuake", "cool-retro-term",
    // GNOME Console, Ptyxis, Ghostty and Tabby.
    "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis", "ghostty", "com.mitchellh.ghostty",
    "tabby", "roxterm", "deepin-terminal", "blackbox", "com.raggesilver.blackbox"};

// Where Control+Shift+V means nothing by default but Shift+Insert pastes: the xterm family (from
// PRIMARY) and Emacs.
constexpr std::string_view kShiftInsert[] = {"xterm", "uxterm", "urxvt",        "rxvt",
                                             "eterm", "emacs",  "urxvt-unicode"};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A template so that it takes both the built-in array and the policy's vector. The names must
// already be lower case, as only the window's side is lowered here. Whole names are compared: "st"
// does not match "st-256color".
template <class Names>
bool matches(const Names& names, const WindowClass& window) {
    const std::string instance = lowerCase(window.instance);
    const std::string className = lowerCase(window.className);
    return std::any_of(std::begin(names), std::end(names), [&](const auto& name) {
        // An empty name is skipped, or it would match each window that leaves its class or
        // instance empty.
        return !std::string_view(name).empty() && (name == instance || name == className);
    });
}

}  // namespace

PasteGesturePolicy::PasteGesturePolicy(std::vector<std::string> terminalClasses) {
    for (const std::string& name : terminalClasses) {
        terminalClasses_.push_back(lowerCase(name));
    }
}

std::vector<std::string> PasteGesturePolicy::defaultTerminalClasses() {
    return {std::begin(kTerminals), std::end(kTerminals)};
}

PasteGesture PasteGesturePolicy::gestureFor(const std::optional<WindowClass>& window) const {
    if (!window) {
        return PasteGesture::commandV;
    }
    // Checked first, so a user who lists "xterm" among the terminals still gets Shift+Insert for
    // it.
    if (matches(kShiftInsert, *window)) {
        return PasteGesture::shiftInsert;
    }
    if (matches(terminalClasses_, *window)) {
        return PasteGesture::commandShiftV;
    }
    return PasteGesture::commandV;
}

std::optional<std::vector<std::string>> PasteGesturePolicy::terminalClassesFromPreference(
    std::string_view stored) {
    // With exceptions turned off, malformed text gives a discarded value, which is neither string
    // nor array and so ends as none below.
    Json list = Json::parse(stored, nullptr, false);
    // Written by hand, the list may be the array itself or a string holding it.
    if (list.is_string()) {
        list = Json::parse(list.get<std::string>(), nullptr, false);
    }
    if (!list.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> classes;
    for (const Json& name : list) {
        // One entry that is not a string rejects the whole list. An empty array is valid and gives
        // an empty list, which is different from none.
        if (!name.is_string()) {
            return std::nullopt;
        }
        classes.push_back(name.get<std::string>());
    }
    return classes;
}

}  // namespace talvo
