/*
 * Pairs a kind with a message in one comparable value. Statuses are built through the named
 * factories, since the constructor taking a kind is private, so only the two kinds whose factories
 * accept a message can carry one.
 */
#pragma once

#include <string>

namespace talvo {

// What the HUD shows. Published by the controller, drawn by the HUD.
class HUDStatus {
  public:
    enum class Kind {
        loadingProvider = 1,
        listening,
        transcribing,
        signInRequired,
        providerNotReady,
        error
    };

    static HUDStatus loadingProvider() { return HUDStatus(Kind::loadingProvider); }
    static HUDStatus listening() { return HUDStatus(Kind::listening); }
    static HUDStatus transcribing() { return HUDStatus(Kind::transcribing); }
    static HUDStatus signInRequired() { return HUDStatus(Kind::signInRequired); }
    static HUDStatus providerNotReady(std::string message) {
        return HUDStatus(Kind::providerNotReady, std::move(message));
    }
    static HUDStatus error(std::string message) {
        return HUDStatus(Kind::error, std::move(message));
    }

    // A status nobody has set yet reads as loading, which is also the state `HUDViewModel` builds
    // its first content from.
    HUDStatus() : HUDStatus(Kind::loadingProvider) {}

    Kind kind() const { return kind_; }
    // The payload of `providerNotReady` and `error`; empty otherwise.
    const std::string& message() const { return message_; }

    // Compares the message too, so two errors with different texts are different statuses.
    friend bool operator==(const HUDStatus&, const HUDStatus&) = default;

  private:
    explicit HUDStatus(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace talvo
