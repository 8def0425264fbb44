#include "platform/wayland/SwayInput.h"

#include <vector>

#include "input/SwayBindings.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sway");

}  // namespace

// The tap's life only gates delivery: the bindings themselves live in the compositor.
class SwayKeyTap final : public KeyEventTap {
  public:
    explicit SwayKeyTap(SwayInput& input) : input_(input) {}
    ~SwayKeyTap() override { remove(); }
    void enable() override { setEnabled(true); }
    void disable() override { setEnabled(false); }
    void remove() override {
        std::lock_guard lock(input_.lock_);
        input_.tapEnabled_ = false;
        input_.tapHandler_ = nullptr;
    }
    void setDictationActive(bool active) override { input_.setDictationActive(active); }

  private:
    void setEnabled(bool enabled) {
        std::lock_guard lock(input_.lock_);
        input_.tapEnabled_ = enabled;
    }
    SwayInput& input_;
};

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

std::optional<ModifierMonitor::Token> SwayInput::add(ModifierMonitor::Handler handler) {
    if (!listening_) {
        return std::nullopt;
    }
    std::lock_guard lock(lock_);
    const Token token = nextToken_++;
    handlers_.emplace(token, std::move(handler));
    return token;
}

void SwayInput::remove(Token token) {
    std::lock_guard lock(lock_);
    handlers_.erase(token);
}

std::unique_ptr<KeyEventTap> SwayInput::create(KeyEventTapFactory::Handler handler) {
    if (!listening_) {
        return nullptr;
    }
    std::lock_guard lock(lock_);
    tapHandler_ = std::move(handler);
    return std::make_unique<SwayKeyTap>(*this);
}

void SwayInput::setDictationActive(bool active) {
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
    const bool wanted = dictationActive_ && !chordHeld_ && letGoInDictation_;
    if (wanted == inMode_) {
        return;
    }
    inMode_ = wanted;
    ipc_.runCommand(wanted ? "mode \"" + std::string(kSwayDictationMode) + "\"" : "mode default");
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

void SwayInput::bindingFired(const std::string& command) {
    using Kind = SwayBinding::Kind;
    const SwayBinding binding = swayBindingFromCommand(command);
    if (binding.kind != Kind::foreign && !bindingsSeen_.exchange(true)) {
        kLog.notice("Talvo's sway bindings are in place");
    }
    const bool chordHeld = (flags_ & (kModifierControl | kModifierOption)) != 0;
    switch (binding.kind) {
        case Kind::chordDown:
        case Kind::chordDownShifted:
            // Held already: its release went unreported, so the last hold ends here.
            if (chordHeld) {
                chordLetGo();
            }
            if (binding.kind == Kind::chordDownShifted) {
                flags_ |= kModifierShift;
                sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
            }
            // Before the hotkey hears of it, so that the dictation it begins finds it held.
            chordHeld_ = true;
            {
                std::lock_guard lock(modeLock_);
                updateModeLocked();
            }
            flags_ |= kModifierControl;
            sendModifier(kKeyCodeControlLeft, flags_, InputKind::modifier);
            flags_ |= kModifierOption;
            sendModifier(kKeyCodeOptionLeft, flags_, InputKind::modifier);
            break;
        case Kind::chordUp:
            chordLetGo();
            break;
        case Kind::shiftDown:
            flags_ |= kModifierShift;
            sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
            break;
        // sway fires a release binding at the first key let go after its press, and none for
        // the chord after another key went down: this is the hold ending.
        case Kind::shiftUp:
            chordLetGo();
            break;
        case Kind::letterDown:
            sendModifier(binding.keyCode, flags_, InputKind::keyPress);
            sendKey(KeyEventType::keyDown, binding.keyCode);
            break;
        case Kind::letterUp:
            // The letter first, as when it is let go before the chord's keys.
            sendKey(KeyEventType::keyUp, binding.keyCode);
            if (chordHeld) {
                chordLetGo();
            }
            break;
        case Kind::escape:
            sendModifier(kKeyCodeEscape, flags_, InputKind::keyPress);
            sendKey(KeyEventType::keyDown, kKeyCodeEscape);
            sendKey(KeyEventType::keyUp, kKeyCodeEscape);
            if (chordHeld) {
                chordLetGo();
            }
            break;
        case Kind::foreign:
            sendModifier(kKeyCodeUnknown, flags_, InputKind::keyPress);
            break;
    }
}

void SwayInput::chordLetGo() {
    // Shift goes last, so that a hold with it ends as the assistant's.
    flags_ &= ~kModifierOption;
    sendModifier(kKeyCodeOptionLeft, flags_, InputKind::modifier);
    flags_ &= ~kModifierControl;
    sendModifier(kKeyCodeControlLeft, flags_, InputKind::modifier);
    if ((flags_ & kModifierShift) != 0) {
        flags_ &= ~kModifierShift;
        sendModifier(kKeyCodeShiftLeft, flags_, InputKind::modifier);
    }
    chordHeld_ = false;
    std::lock_guard lock(modeLock_);
    letGoInDictation_ = letGoInDictation_ || dictationActive_;
    updateModeLocked();
}

void SwayInput::sendModifier(KeyCode keyCode, std::uint64_t flags, InputKind kind) {
    std::lock_guard lock(lock_);
    for (const auto& [token, handler] : handlers_) {
        handler(ModifierEvent{keyCode, flags, kind});
    }
}

void SwayInput::sendKey(KeyEventType type, KeyCode keyCode) {
    std::lock_guard lock(lock_);
    if (tapEnabled_ && tapHandler_) {
        tapHandler_(type, flags_, keyCode);
    }
}

}  // namespace talvo
