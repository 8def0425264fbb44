#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// The key that stands in for Fn on keyboards whose Fn key never reaches the system, as the user
// chose it. The chosen key then acts as Fn only, not as its usual modifier.
enum class FnSubstitute { none = 1, rightControl, leftSuper, rightSuper };

// The preference holding the choice, by its name below.
inline constexpr const char* kFnSubstitutePreference = "hotkey.fnSubstitute";

// Names as stored in the preferences.
std::string_view fnSubstituteName(FnSubstitute substitute);
std::optional<FnSubstitute> fnSubstituteFromName(std::string_view name);

// The choices settings offer, in order, and how each is named there.
inline constexpr FnSubstitute kFnSubstituteChoices[] = {
    FnSubstitute::none, FnSubstitute::rightControl, FnSubstitute::leftSuper,
    FnSubstitute::rightSuper};
std::string_view fnSubstituteLabel(FnSubstitute substitute);

// The chord as the user is told to hold it: "Control+Alt", or with a key chosen in Fn's place,
// "Right Ctrl or Control+Alt".
std::string dictationChordText(FnSubstitute substitute);

}  // namespace talvo
