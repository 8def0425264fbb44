#pragma once

namespace talvo {

// The short sounds that tell the user, without a look at the screen, what the dictation does.
enum class Cue { start = 1, end, cancel, failure };

// Plays cues through the sound server's output. `play` hands the cue to a thread of the player's
// and returns at once, never waiting on the sound server; the cue plays out on its own.
class CuePlayer {
  public:
    virtual ~CuePlayer() = default;
    // `volume`: 0…1 of the cue's own level.
    virtual void play(Cue cue, double volume) = 0;
};

}  // namespace talvo
