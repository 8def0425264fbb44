#include "platform/wayland/SwayInput.h"

#include <vector>

#include "input/SwayBindings.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sway");

}  // namespace

SwayInput::SwayInput(const std::string& socketPath) : ipc_(socketPath) {
    listening_ =
        ipc_.subscribeToBindings([this](const std::string& command) { bindingFired(command); });
    if (listening_) {
        kLog.notice("listening to sway's binding events");
        // A Talvo that ended during a dictation may have left the compositor in its mode.
        const std::optional<nlohmann::json> state = ipc_.request(SwayIPC::kGetBindingState, "");
        if (state && state->is_object() &&
            state->value("name", std::string()) == kSwayDictationMode) {
            std::lock_guard lock(modeLock_);
            inMode_ = true;
            updateModeLocked();
        }
    }
}

SwayInput::~SwayInput() {
    // Left in Talvo's mode, the user's own bindings would stay off until Talvo runs again.
    std::lock_guard lock(modeLock_);
    if (inMode_) {
        ipc_.runCommand("mode default");
    }
}

void SwayInput::dictationActiveChanged(bool active) {
    std::lock_guard lock(modeLock_);
    if (active != dictationActive_) {
        letGoInDictation_ = false;
    }
    dictationActive_ = active;
    updateModeLocked();
}

void SwayInput::updateModeLocked() {
    // Only once the chord was let go during the dictation: one begun by command leaves the
    // user's bindings (those that finish or cancel it among them) in force.
    const bool wanted = dictationActive_ && !chordHeld() && letGoInDictation_;
    if (wanted == inMode_) {
        return;
    }
    // Tried again at the next change when sway did not take it.
    if (ipc_.runCommand(wanted ? "mode \"" + std::string(kSwayDictationMode) + "\""
                               : "mode default")) {
        inMode_ = wanted;
    }
}

std::optional<FocusedWindow> SwayInput::focusedWindow() {
    const std::optional<nlohmann::json> tree = ipc_.request(SwayIPC::kGetTree, "");
    if (!tree) {
        return std::nullopt;
    }
    // Depth first through tiled and floating windows, for the one node that has the focus.
    std::vector<const nlohmann::json*> nodes{&*tree};
    while (!nodes.empty()) {
        const nlohmann::json& node = *nodes.back();
        nodes.pop_back();
        if (!node.is_object()) {
            continue;
        }
        if (node.value("focused", false)) {
            const bool xwayland = node.value("shell", std::string()) == "xwayland";
            if (node.contains("app_id") && node["app_id"].is_string()) {
                const std::string appID = node["app_id"].get<std::string>();
                return FocusedWindow{{appID, appID}, xwayland};
            }
            const nlohmann::json properties = node.value("window_properties", nlohmann::json());
            if (properties.is_object()) {
                return FocusedWindow{{properties.value("instance", std::string()),
                                      properties.value("class", std::string())},
                                     xwayland};
            }
            return std::nullopt;
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children) && node[children].is_array()) {
                for (const nlohmann::json& child : node[children]) {
                    nodes.push_back(&child);
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<SwayInput::Output> SwayInput::focusedOutput() {
    const std::optional<nlohmann::json> outputs = ipc_.request(SwayIPC::kGetOutputs, "");
    if (!outputs || !outputs->is_array()) {
        return std::nullopt;
    }
    for (const nlohmann::json& output : *outputs) {
        if (!output.is_object() || !output.value("focused", false) || !output.contains("rect") ||
            !output["rect"].is_object()) {
            continue;
        }
        const nlohmann::json& rect = output["rect"];
        const auto number = [&rect](const char* name) {
            return rect.contains(name) && rect[name].is_number() ? rect[name].get<double>() : 0.0;
        };
        return Output{output.value("name", std::string()),
                      Rect{number("x"), number("y"), number("width"), number("height")}};
    }
    return std::nullopt;
}

void SwayInput::bindingFired(const std::string& command) {
    using Kind = BoundKeyEvent::Kind;
    const BoundKeyEvent binding = swayBindingFromCommand(command);
    if (binding.kind != Kind::foreign && !bindingsSeen_.exchange(true)) {
        kLog.notice("Talvo's sway bindings are in place");
    }
    const bool wasHeld = chordHeld();
    switch (binding.kind) {
        case Kind::chordDown:
        case Kind::chordDownShifted:
            // Held already: its release went unreported, so the last hold ends here.
            if (wasHeld) {
                chordLetGo();
            }
            chordDown(binding.kind == Kind::chordDownShifted);
            {
                std::lock_guard lock(modeLock_);
                updateModeLocked();
            }
            break;
        case Kind::chordUp:
            chordLetGo();
            break;
        case Kind::shiftDown:
            shiftDown();
            break;
        // sway fires a release binding at the first key let go after its press, and none for
        // the chord after another key went down: this is the hold ending.
        case Kind::shiftUp:
            chordLetGo();
            break;
        case Kind::letterDown:
            letterDown(binding.keyCode);
            break;
        case Kind::letterUp:
            // The letter first, as when it is let go before the chord's keys.
            letterUp(binding.keyCode);
            if (wasHeld) {
                chordLetGo();
            }
            break;
        case Kind::escape:
            escape();
            if (wasHeld) {
                chordLetGo();
            }
            break;
        case Kind::foreign:
            foreign();
            break;
    }
}

void SwayInput::chordLetGo() {
    chordUp();
    std::lock_guard lock(modeLock_);
    letGoInDictation_ = letGoInDictation_ || dictationActive_;
    updateModeLocked();
}

}  // namespace talvo
