#pragma once

#include "audio/CuePlayer.h"

struct ca_context;

namespace talvo {

// The cues from the desktop's sound theme where it has them, through libcanberra: the end of
// listening as "complete", a cancel as "dialog-warning", a failure as "dialog-error". The start
// cue is always Talvo's own, whose shape must be known to find it in the recording; so is any
// cue the theme lacks, or every cue when libcanberra cannot play at all. Thread-safe.
class CanberraCuePlayer final : public CuePlayer {
  public:
    // `own`: plays Talvo's own sounds; it must outlive this player.
    explicit CanberraCuePlayer(CuePlayer& own);
    ~CanberraCuePlayer() override;
    CanberraCuePlayer(const CanberraCuePlayer&) = delete;
    CanberraCuePlayer& operator=(const CanberraCuePlayer&) = delete;

    void play(Cue cue, double volume) override;

  private:
    friend struct CanberraCallbacks;

    CuePlayer& own_;
    ca_context* context_ = nullptr;
};

}  // namespace talvo
