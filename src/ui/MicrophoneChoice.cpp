/*
 * Keeps the user's chosen microphone in the preferences and matches it by name against a changing
 * list of capture sources. An empty name stands for the system default throughout. Queries such as
 * options and sourceToOpen are worked out afresh from the current list, while choose and
 * sourcesChanged update the stored fields and then emit changed_.
 */
#include "ui/MicrophoneChoice.h"

#include <algorithm>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Microphone");

}  // namespace

MicrophoneChoice::MicrophoneChoice(Preferences& preferences,
                                   const Observable<std::vector<CaptureSource>>& sources)
    : preferences_(preferences),
      sources_(sources),
      chosen_(preferences.data(kPreference).value_or("")),
      chosenDescription_(preferences.data(kDescriptionPreference).value_or("")) {
    // Set before observing, so that the first change is compared with the real starting state.
    // subscription_ is the last member and so is destroyed before the fields its callback uses.
    wasPresent_ = present().has_value();
    subscription_ =
        sources_.observe([this](const auto&) { sourcesChanged(); }, {.changesOnly = true});
}

// Gives nothing for the system default as well as for an absent microphone, so callers that need
// to tell them apart check chosen_ themselves.
std::optional<CaptureSource> MicrophoneChoice::present() const {
    if (chosen_.empty()) {
        return std::nullopt;
    }
    const std::vector<CaptureSource>& all = sources_.get();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const CaptureSource& s) { return s.name == chosen_; });
    if (found == all.end()) {
        return std::nullopt;
    }
    return *found;
}

std::string MicrophoneChoice::sourceToOpen() const {
    // Before the server has listed its microphones the chosen one is tried: the recording falls
    // back to the default if it is not there.
    return !known() || present() ? chosen_ : std::string();
}

// Saying yes also sets the flag, so ask once per dictation and show the notice when told to. While
// the list is empty the answer is no and the flag stays clear, leaving the notice for later.
bool MicrophoneChoice::takeFallbackNotice() {
    if (chosen_.empty() || !known() || present() || fallbackSaid_) {
        return false;
    }
    kLog.notice("the chosen microphone %{public}s is not connected: recording from the default",
                chosen_);
    fallbackSaid_ = true;
    return true;
}

std::vector<MicrophoneChoice::Option> MicrophoneChoice::options() const {
    std::vector<Option> options{{"", std::string(kDefaultLabel)}};
    for (const CaptureSource& source : sources_.get()) {
        options.push_back(
            {source.name, source.description.empty() ? source.name : source.description});
    }
    // Keeps an absent choice in the list under its own name, so selectedIndex can still find it
    // instead of showing the default as selected.
    if (!chosen_.empty() && !present()) {
        const std::string& name = chosenDescription_.empty() ? chosen_ : chosenDescription_;
        options.push_back({chosen_, name + " (not connected)"});
    }
    return options;
}

int MicrophoneChoice::selectedIndex() const {
    const std::vector<Option> all = options();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const Option& option) { return option.name == chosen_; });
    return found == all.end() ? 0 : static_cast<int>(found - all.begin());
}

void MicrophoneChoice::choose(const Option& option) {
    if (option.name == chosen_) {
        return;
    }
    chosen_ = option.name;
    // A new choice starts afresh: it may earn its own notice, and wasPresent_ must describe it, or
    // the next list change could log it as unplugged.
    fallbackSaid_ = false;
    wasPresent_ = present().has_value();
    if (chosen_.empty()) {
        chosenDescription_.clear();
        preferences_.remove(kPreference);
        preferences_.remove(kDescriptionPreference);
    } else {
        // The description is kept too, so an absent microphone is still named in the list.
        const std::optional<CaptureSource> source = present();
        chosenDescription_ = source ? source->description : option.label;
        preferences_.setData(kPreference, chosen_);
        preferences_.setData(kDescriptionPreference, chosenDescription_);
    }
    kLog.notice("microphone chosen: %{public}s", chosen_.empty() ? "the system default" : chosen_);
    // Emitted last, so listeners read the new choice and the preferences already agree with it.
    changed_.emit();
}

void MicrophoneChoice::sourcesChanged() {
    const std::optional<CaptureSource> now = present();
    // An emptied list says nothing about one microphone, so it is not logged as an unplugging.
    if (known() && wasPresent_ && !now) {
        kLog.notice("the chosen microphone %{public}s was unplugged", chosen_);
    }
    wasPresent_ = now.has_value();
    if (const std::optional<CaptureSource> source = now) {
        if (fallbackSaid_) {
            kLog.notice("the chosen microphone %{public}s is back", chosen_);
        }
        // Cleared on return, so the next absence is announced again.
        fallbackSaid_ = false;
        // A description the server now words differently is the one to keep.
        if (source->description != chosenDescription_ && !source->description.empty()) {
            chosenDescription_ = source->description;
            preferences_.setData(kDescriptionPreference, chosenDescription_);
        }
    }
    // Emitted even when the chosen microphone is unaffected, since the other sources are options
    // too.
    changed_.emit();
}

}  // namespace talvo
