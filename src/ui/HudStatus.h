/*
 * Holds one state of the dictation HUD as a kind plus a text that only two kinds fill. The
 * constructor taking a kind is private, so outside code builds values through the named factories,
 * and only the factories for those two kinds accept a text.
 */
#pragma once

#include <string>

namespace talvo {

// What the HUD shows. Published by the controller, drawn by the HUD.
class HudStatus {
  public:
    // Numbering starts at 1, so a zeroed value matches no enumerator.
    enum class Kind {
        loadingProvider = 1,
        listening,
        transcribing,
        signInRequired,
        providerNotReady,
        error
    };

    static HudStatus loadingProvider() { return HudStatus(Kind::loadingProvider); }
    static HudStatus listening() { return HudStatus(Kind::listening); }
    static HudStatus transcribing() { return HudStatus(Kind::transcribing); }
    static HudStatus signInRequired() { return HudStatus(Kind::signInRequired); }
    static HudStatus providerNotReady(std::string message) {
        return HudStatus(Kind::providerNotReady, std::move(message));
    }
    static HudStatus error(std::string message) {
        return HudStatus(Kind::error, std::move(message));
    }

    // A default value equals loadingProvider().
    HudStatus() : HudStatus(Kind::loadingProvider) {}

    Kind kind() const { return kind_; }
    // The payload of `providerNotReady` and `error`; empty otherwise.
    const std::string& message() const { return message_; }

    // The text counts too: two errors with different messages are unequal.
    friend bool operator==(const HudStatus&, const HudStatus&) = default;

  private:
    explicit HudStatus(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace talvo
