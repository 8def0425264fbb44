#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/TranscriptionProvider.h"
#include "commands/DictationCommand.h"
#include "runtime/Json.h"
#include "runtime/Task.h"

namespace talvo {

// What a release hands to the dictation task.
struct DictationJob {
    std::vector<float> samples;
    bool toolUse = false;
    std::optional<DictationCommand> command;
    // The outcome event as the release started it.
    Json event = Json::object();
    long myID = 0;
    // Wall-clock time just after the recording stopped, and when the task was made.
    double stopTime = 0;
    double createdAt = 0;
    // The recording as it was streamed while the user spoke; none when it goes whole.
    std::unique_ptr<TranscriptionStream> stream{};
};

// How one dictation ended, for the controller to report and show.
struct DictationOutcome {
    static constexpr double kErrorDisplaySeconds = 3;

    // The job's event with what the task measured and how it ended.
    Json event = Json::object();
    // Shown on the HUD as an error for `kErrorDisplaySeconds` before the dictation ends.
    std::optional<std::string> hudError;
    // The task's owner went away: nothing is left to report or show.
    bool abandoned = false;
};

// Runs the dictation task for one released recording: transcribe, route, paste.
class DictationRunner {
  public:
    virtual ~DictationRunner() = default;
    virtual Task<DictationOutcome> run(DictationJob job) = 0;
};

}  // namespace talvo
