/*
 * Maps each key that can stand in for Fn to a stored name, a settings label and the wording of the
 * dictation chord. Reading a stored name back runs the forward mapping over the choices and
 * compares, so the names are spelled in one place only.
 */
#include "input/FnSubstitute.h"

namespace talvo {

std::string_view fnSubstituteName(FnSubstitute substitute) {
    switch (substitute) {
        case FnSubstitute::none:
            return "none";
        case FnSubstitute::rightControl:
            return "rightControl";
        case FnSubstitute::leftSuper:
            return "leftSuper";
        case FnSubstitute::rightSuper:
            return "rightSuper";
    }
    return "none";
}

std::optional<FnSubstitute> fnSubstituteFromName(std::string_view name) {
    // A new enumerator has to join this list as well, or its stored name would come back as
    // nullopt. The match is exact: "rightcontrol" is not found.
    for (FnSubstitute substitute : {FnSubstitute::none, FnSubstitute::rightControl,
                                    FnSubstitute::leftSuper, FnSubstitute::rightSuper}) {
        if (fnSubstituteName(substitute) == name) {
            return substitute;
        }
    }
    return std::nullopt;
}

std::string_view fnSubstituteLabel(FnSubstitute substitute) {
    switch (substitute) {
        case FnSubstitute::none:
            break;
        case FnSubstitute::rightControl:
            return "Right Ctrl";
        case FnSubstitute::leftSuper:
            return "Left Super";
        case FnSubstitute::rightSuper:
            return "Right Super";
    }
    return "None: Control+Alt only";
}

std::string dictationChordText(FnSubstitute substitute) {
    switch (substitute) {
        case FnSubstitute::none:
            // Shares the fallback after the switch with values outside the enumerators.
            break;
        case FnSubstitute::rightControl:
            return "Right Ctrl or Control+Alt";
        case FnSubstitute::leftSuper:
            return "Left Super or Control+Alt";
        case FnSubstitute::rightSuper:
            return "Right Super or Control+Alt";
    }
    // Fn rarely reaches an X server; the chord every keyboard has is the one to name.
    return "Control+Alt";
}

}  // namespace talvo
