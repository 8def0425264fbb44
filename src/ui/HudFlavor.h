#pragma once

#include <optional>
#include <string>

#include "commands/DictationCommand.h"

namespace talvo {

// Which kind of dictation the HUD shows.
class HudFlavor {
  public:
    enum class Kind { plain = 1, toolUse, custom };

    static HudFlavor plain() { return HudFlavor(Kind::plain); }
    static HudFlavor toolUse() { return HudFlavor(Kind::toolUse); }
    static HudFlavor custom(std::string name) { return HudFlavor(Kind::custom, std::move(name)); }

    // A held command letter shows its command; otherwise held Shift shows tool use.
    static HudFlavor from(bool toolUseFlavorHeld,
                          const std::optional<DictationCommand>& customCommandFlavorHeld) {
        if (customCommandFlavorHeld) {
            return custom(customCommandFlavorHeld->name);
        }
        return toolUseFlavorHeld ? toolUse() : plain();
    }

    Kind kind() const { return kind_; }
    // The command's name for `custom`; empty otherwise.
    const std::string& name() const { return name_; }

    friend bool operator==(const HudFlavor&, const HudFlavor&) = default;

  private:
    explicit HudFlavor(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}

    Kind kind_;
    std::string name_;
};

}  // namespace talvo
