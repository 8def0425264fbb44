#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/CaptureSource.h"
#include "commands/Preferences.h"
#include "runtime/Observable.h"

namespace talvo {

// The microphone the user chose, kept by the source's name, against the sources there are now.
// A chosen microphone that is absent at a dictation gives way to the default, which the HUD says
// once, until the chosen one is back. Main thread only.
class MicrophoneChoice {
  public:
    static constexpr const char* kPreference = "microphone.source";
    static constexpr const char* kDescriptionPreference = "microphone.description";
    static constexpr std::string_view kDefaultLabel = "System default";
    static constexpr std::string_view kFallbackNotice = "Using the default microphone";

    // `sources`: the sound server's capture sources as they come and go.
    MicrophoneChoice(Preferences& preferences,
                     const Observable<std::vector<CaptureSource>>& sources);
    MicrophoneChoice(const MicrophoneChoice&) = delete;
    MicrophoneChoice& operator=(const MicrophoneChoice&) = delete;

    // The source a recording opens now: the chosen one while it is there, else the default
    // (empty). Changes nothing.
    std::string sourceToOpen() const;
    // For a dictation that begins: whether to say that the default stands in for the chosen
    // microphone, true once each time the chosen one goes missing.
    bool takeFallbackNotice();

    // One entry of the settings' list: empty `name` for the system default.
    struct Option {
        std::string name;
        std::string label;

        friend bool operator==(const Option&, const Option&) = default;
    };
    // "System default", each source there is, and a chosen one that is absent, said to be so.
    std::vector<Option> options() const;
    int selectedIndex() const;
    void choose(const Option& option);
    const std::string& chosen() const { return chosen_; }

    // The options or the selection changed.
    const Signal<>& changed() const { return changed_; }

  private:
    std::optional<CaptureSource> present() const;
    void sourcesChanged();
    // An empty list is a server not there (yet): nothing is known of the microphones.
    bool known() const { return !sources_.get().empty(); }

    Preferences& preferences_;
    const Observable<std::vector<CaptureSource>>& sources_;
    std::string chosen_;
    std::string chosenDescription_;
    // The chosen source was missing at a dictation and the HUD said so; cleared once it is back.
    bool fallbackSaid_ = false;
    // Whether the chosen source was among those listed last time.
    bool wasPresent_ = false;
    Signal<> changed_;
    Subscription subscription_;
};

}  // namespace talvo
