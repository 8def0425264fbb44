#pragma once

#include <optional>
#include <string>

namespace talvo {

// What the HUD shows. Published by the controller, drawn by the HUD.
class HUDStatus {
  public:
    enum class Kind {
        loadingProvider = 1,
        listening,
        // Listening hands-free: the chord was let go after Space locked the recording.
        locked,
        transcribing,
        signInRequired,
        providerNotReady,
        error
    };

    static HUDStatus loadingProvider() { return HUDStatus(Kind::loadingProvider); }
    // `secondsLeft`: the recording is near its length limit and stops by itself that soon.
    // `note`: a word on how it records ("Using the default microphone").
    static HUDStatus listening(std::optional<int> secondsLeft = std::nullopt,
                               std::string note = {}) {
        HUDStatus status(Kind::listening);
        status.secondsLeft_ = secondsLeft;
        status.note_ = std::move(note);
        return status;
    }
    // `chord`: the keys that finish it, as the user knows them; `elapsedSeconds` since it began.
    static HUDStatus locked(std::string chord, int elapsedSeconds,
                            std::optional<int> secondsLeft = std::nullopt) {
        HUDStatus status(Kind::locked, std::move(chord));
        status.elapsedSeconds_ = elapsedSeconds;
        status.secondsLeft_ = secondsLeft;
        return status;
    }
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
    // The payload of `providerNotReady` and `error`, the chord of `locked`; empty otherwise.
    const std::string& message() const { return message_; }
    int elapsedSeconds() const { return elapsedSeconds_; }
    const std::string& note() const { return note_; }
    const std::optional<int>& secondsLeft() const { return secondsLeft_; }

    // Compares the message too, so two errors with different texts are different statuses.
    friend bool operator==(const HUDStatus&, const HUDStatus&) = default;

  private:
    explicit HUDStatus(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    int elapsedSeconds_ = 0;
    std::optional<int> secondsLeft_;
    std::string note_;
};

}  // namespace talvo
