#pragma once

#include <memory>
#include <string>

#include "app/DictationRunner.h"
#include "app/TextInjector.h"
#include "runtime/Clock.h"
#include "shell/AlertPresenter.h"

namespace talvo {

class AppController;

// The task behind every released recording: transcribe, route through the assist service for
// tool use or a custom command, paste, and end in exactly one outcome with its usage event and
// its visible effect; then clean up, unless a newer press has taken over. Main thread only.
class DictationPipeline final : public DictationRunner {
  public:
    static constexpr double kErrorDisplaySeconds = 3;
    static constexpr const char* kTranscribeFailedMessage = "Transcribe failed";

    DictationPipeline(MainQueue& queue, const Clock& wallClock, TextInjector& injector,
                      AlertPresenter& alerts)
        : queue_(queue), wallClock_(wallClock), injector_(injector), alerts_(alerts) {}

    TaskHandle start(DictationJob job) override;

    // The HUD's words when the text is on the clipboard but could not be pasted.
    static std::string pasteByHandMessage();
    static Alert sessionExpiredAlert();
    static Alert assistFailedAlert();

    // What the task uses; all of it outlives the controller.
    struct Context {
        MainQueue& queue;
        const Clock& wallClock;
        TextInjector& injector;
        AlertPresenter& alerts;
    };

  private:
    static Task<> run(Context context, DictationJob job, double created, long preTaskOverheadMs);

    MainQueue& queue_;
    const Clock& wallClock_;
    TextInjector& injector_;
    AlertPresenter& alerts_;
};

}  // namespace talvo
