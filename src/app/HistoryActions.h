#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/DictationHistory.h"
#include "app/TextInjector.h"
#include "backend/Assistant.h"
#include "backend/TranscriptionProvider.h"
#include "runtime/PlatformWords.h"
#include "runtime/Task.h"
#include "vocabulary/DictationText.h"

namespace talvo {

// Gets back what a failed dictation said: its kept recording transcribed again and sent through
// the same route (the assistant, the shortcut's prompt as it was then); an entry whose transcript
// waited for the assistant only goes to it again. On success the entry holds the text and its
// recording goes; nothing is pasted. On failure the entry stays as it was, with its recording, and
// the error says why. `text`, when given, does to the words what it does to a dictation's.
Task<Expected<HistoryEntry>> retryHistoryEntry(DictationHistory& history,
                                               TranscriptionProvider& transcription,
                                               Assistant& assistant, std::int64_t id,
                                               const DictationText* text = nullptr);

// Pastes `text` into the focused window as a dictation does, once the user's clipboard has been
// read to be put back. Whether its keystroke went.
Task<bool> pasteText(TextInjector& injector, std::string text);

// Pastes `text` as `pasteText` does; what the HUD says when it did not land (the text waits on
// the clipboard, or could not be placed at all), none when it did.
Task<std::optional<std::string>> pasteTextTelling(TextInjector& injector,
                                                  const PlatformWords& words, std::string text);

}  // namespace talvo
