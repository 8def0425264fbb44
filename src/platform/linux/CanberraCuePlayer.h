#pragma once

#include <map>
#include <optional>
#include <string>

#include "audio/CuePlayer.h"
#include "platform/linux/CueThread.h"

struct ca_context;

namespace talvo {

// The cues from the desktop's sound theme where it has them, through libcanberra: the end of
// listening as "complete", a cancel as "dialog-warning", a failure as "dialog-error". The start
// cue is always Talvo's own, whose shape must be known to find it in the recording; so is any
// cue the theme lacks, or every cue when libcanberra cannot play at all. libcanberra waits on the
// sound server as it starts a sound, so it is asked on a thread of its own. Thread-safe.
class CanberraCuePlayer final : public CuePlayer {
  public:
    // The theme's event for each cue it plays: the end, the cancel and the failure.
    static std::map<Cue, std::string> themeEvents();

    // `own`: plays Talvo's own sounds; it must outlive this player. `events`: the theme's sound
    // for each cue that has one.
    explicit CanberraCuePlayer(CuePlayer& own, std::map<Cue, std::string> events = themeEvents());
    ~CanberraCuePlayer() override;
    CanberraCuePlayer(const CanberraCuePlayer&) = delete;
    CanberraCuePlayer& operator=(const CanberraCuePlayer&) = delete;

    void play(Cue cue, double volume) override;

  private:
    friend struct CanberraCallbacks;

    void playNow(Cue cue, double volume);

    CuePlayer& own_;
    const std::map<Cue, std::string> events_;
    ca_context* context_ = nullptr;
    // Made once the context is; gone before it.
    std::optional<CueThread> thread_;
};

}  // namespace talvo
