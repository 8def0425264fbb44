#pragma once

#include <optional>
#include <string>

#include "commands/DictationCommand.h"

namespace talvo {

// Which kind of dictation the HUD shows.
class HUDFlavor {
  public:
    enum class Kind { plain = 1, toolUse, custom };

    static HUDFlavor plain() { return HUDFlavor(Kind::plain); }
    static HUDFlavor toolUse() { return HUDFlavor(Kind::toolUse); }
    static HUDFlavor custom(std::string name) { return HUDFlavor(Kind::custom, std::move(name)); }

    // A held command letter shows its command; otherwise held Shift shows tool use.
    static HUDFlavor from(bool toolUseFlavorHeld,
                          const std::optional<DictationCommand>& customCommandFlavorHeld) {
        if (customCommandFlavorHeld) {
            return custom(customCommandFlavorHeld->name);
        }
        return toolUseFlavorHeld ? toolUse() : plain();
    }

    Kind kind() const { return kind_; }
    // The command's name for `custom`; empty otherwise.
    const std::string& name() const { return name_; }

    friend bool operator==(const HUDFlavor&, const HUDFlavor&) = default;

  private:
    explicit HUDFlavor(Kind kind, std::string name = {}) : kind_(kind), name_(std::move(name)) {}

    Kind kind_;
    std::string name_;
};

}  // namespace talvo
