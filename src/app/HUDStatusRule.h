#pragma once

#include "backend/ProviderStatus.h"
#include "ui/HUDStatus.h"

namespace talvo {

// What the HUD shows when no notice holds it: the dictation under way if there is one, else what
// the transcription provider says of itself.
HUDStatus hudStatusFor(bool transcribing, bool recording, const ProviderStatus& provider);

}  // namespace talvo
