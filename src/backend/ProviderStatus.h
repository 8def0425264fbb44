/*
 * Pairs a state with the payload that belongs to it: the constructor is private, so new values
 * come from the factories, which attach a message only to notReady and error and a progress only
 * to preparing.
 */
#pragma once

#include <optional>
#include <string>

namespace talvo {

// Readiness of the transcription provider.
class ProviderStatus {
  public:
    // Counting starts at 1, so a zero value matches no kind.
    enum class Kind { notReady = 1, preparing, ready, busy, error };

    static ProviderStatus notReady(std::string message) {
        return ProviderStatus(Kind::notReady, std::move(message));
    }
    // Left out, the progress is absent, which is not the same as 0.
    static ProviderStatus preparing(std::optional<double> progress = std::nullopt) {
        ProviderStatus status(Kind::preparing);
        status.progress_ = progress;
        return status;
    }
    static ProviderStatus ready() { return ProviderStatus(Kind::ready); }
    static ProviderStatus busy() { return ProviderStatus(Kind::busy); }
    static ProviderStatus error(std::string message) {
        return ProviderStatus(Kind::error, std::move(message));
    }

    Kind kind() const { return kind_; }
    // The payload of `notReady` and `error`; empty otherwise.
    const std::string& message() const { return message_; }
    // The optional number of `preparing`.
    std::optional<double> progress() const { return progress_; }

    // Compares the message and progress as well, so two errors with different messages are
    // unequal.
    friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;

  private:
    explicit ProviderStatus(Kind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::optional<double> progress_;
};

}  // namespace talvo
