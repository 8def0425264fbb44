#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "commands/DictationCommand.h"
#include "runtime/Json.h"
#include "runtime/Task.h"

namespace talvo {

class AppController;

// What a release hands to the dictation task.
struct DictationJob {
    std::vector<float> samples;
    bool toolUse = false;
    std::optional<DictationCommand> command;
    // The outcome event started by the release handling and completed by the task.
    std::shared_ptr<Json> event;
    long myID = 0;
    // Wall-clock time just after the recording stopped.
    double stopTime = 0;
    // Every access checks that it still exists.
    std::weak_ptr<AppController> controller;
};

// Starts the asynchronous dictation task for one released recording.
class DictationRunner {
  public:
    virtual ~DictationRunner() = default;
    virtual TaskHandle start(DictationJob job) = 0;
};

}  // namespace talvo
