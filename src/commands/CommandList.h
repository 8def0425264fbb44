#pragma once

#include <optional>
#include <set>
#include <vector>

#include "commands/DictationCommand.h"
#include "input/KeyCodes.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

// The user's custom commands as the controller uses them. Main thread only.
class CommandList {
  public:
    virtual ~CommandList() = default;

    virtual const Observable<std::vector<DictationCommand>>& commands() const = 0;
    // The first command whose letter maps to `keyCode`.
    virtual std::optional<DictationCommand> commandForKeyCode(KeyCode keyCode) const = 0;
    // Every key code that selects a command.
    virtual std::set<KeyCode> boundKeyCodes() const = 0;
    // Reloads the signed-in user's commands; does nothing when signed out.
    virtual Task<> refetch() = 0;
};

}  // namespace talvo
