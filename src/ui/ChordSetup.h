#pragma once

#include <string>

#include "commands/Preferences.h"
#include "shell/DesktopReach.h"

namespace talvo {

// Whether the dictation keys are in place on a desktop where the user sets them up (the
// compositor's bindings, a shortcut of the desktop's own that runs a hold command): once Talvo
// has heard the chord through them, in this run or an earlier one on this desktop. Where Talvo
// hears the keys itself, or the desktop says in each run whether it gave them (a portal's
// shortcuts), there is nothing to remember. Main thread only.
class ChordSetup {
  public:
    ChordSetup(Preferences& preferences, const DesktopReach& reach);

    // Whether the user sets the keys up on this desktop.
    bool userSetsUp() const {
        return source_ == ChordSource::compositorBindings || source_ == ChordSource::holdCommands;
    }
    bool inPlace() const { return heard_; }
    // The chord came through its source; remembered the first time. Whether `inPlace` changed.
    bool heard();

    // The preferences key that remembers it, per desktop and source.
    static std::string preferenceKey(const DesktopReach& reach);

  private:
    Preferences& preferences_;
    ChordSource source_;
    std::string key_;
    bool heard_ = false;
};

}  // namespace talvo
