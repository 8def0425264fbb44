#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/KeystrokePoster.h"

namespace talvo {

// The preference listing the window classes of terminals (a JSON array of names), which paste
// with Control+Shift+V.
inline constexpr const char* kTerminalClassesPreference = "paste.terminalClasses";

// How the focused application is asked to paste. Most take Control+V (Command-V on a Mac);
// terminals use Control+V for themselves and paste with Control+Shift+V; the xterm family and
// Emacs paste with Shift+Insert, xterm from the PRIMARY selection, which must then hold the text
// too.
enum class PasteGesture { commandV = 1, commandShiftV, shiftInsert };

// Which gesture a window gets, by its class: names match either of the two, in any case.
class PasteGesturePolicy {
  public:
    // `terminalClasses`: the windows that paste with Control+Shift+V.
    explicit PasteGesturePolicy(
        std::vector<std::string> terminalClasses = defaultTerminalClasses());

    PasteGesture gestureFor(const std::optional<WindowClass>& window) const;

    static std::vector<std::string> defaultTerminalClasses();
    // The terminal list as kept in the preferences: a JSON array of names, also inside a string.
    // None when it is not such a list.
    static std::optional<std::vector<std::string>> terminalClassesFromPreference(
        std::string_view stored);

  private:
    std::vector<std::string> terminalClasses_;  // lower case
};

}  // namespace talvo
