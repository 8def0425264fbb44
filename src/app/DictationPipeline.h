#pragma once

#include <memory>
#include <string>

#include "account/Account.h"
#include "app/DictationHistory.h"
#include "app/DictationRunner.h"
#include "app/TextInjector.h"
#include "backend/Assistant.h"
#include "backend/TranscriptionProvider.h"
#include "runtime/Clock.h"
#include "runtime/PlatformWords.h"
#include "runtime/WeakOwner.h"
#include "shell/AlertPresenter.h"
#include "vocabulary/DictationText.h"

namespace talvo {

// The task behind every released recording: transcribe, route through the assist service for
// tool use or a custom command, paste, and end in exactly one outcome, which the controller
// reports and shows. Alerts and the sign-out of an expired session are its own. Main thread only.
class DictationPipeline final : public DictationRunner {
  public:
    static constexpr double kErrorDisplaySeconds = DictationOutcome::kErrorDisplaySeconds;
    static constexpr const char* kTranscribeFailedMessage = "Transcribe failed";
    // The same, as the history kept the recording for a retry, or could not.
    static constexpr const char* kTranscribeFailedSavedMessage =
        "Transcribe failed — saved to history";
    static constexpr const char* kTranscribeFailedNotSavedMessage =
        "Transcribe failed — could not be saved";

    // What the task uses. The queue, the clock, the injector and the alerts outlive the
    // pipeline; the transcription, the assistant and the account are its owner's, and are not
    // touched once the pipeline is gone.
    struct Ports {
        MainQueue& queue;
        const Clock& wallClock;
        TextInjector& injector;
        AlertPresenter& alerts;
        TranscriptionProvider& transcription;
        Assistant& assistant;
        Account& account;
        PlatformWords words{};
        // Where each dictation is written after its paste; none keeps nothing.
        DictationHistory* history = nullptr;
        // Whether a key of the chord is still down; none where the desktop tells no such thing.
        const Observable<bool>* chordKeysDown = nullptr;
        // What the user's choices do to the text before it is pasted; none leaves it as it is.
        const DictationText* dictationText = nullptr;
    };

    // The longest a paste waits for the chord's keys to go up: a user already holding the next
    // chord is not waited for (the paste then lets the keys go around itself).
    static constexpr double kKeysLetGoSeconds = 0.3;

    explicit DictationPipeline(Ports ports) : ports_(ports) {}

    Task<DictationOutcome> run(DictationJob job) override;

    // The HUD's words when the text is on the clipboard but could not be pasted.
    static std::string pasteByHandMessage(const PlatformWords& words);
    // When it could be neither pasted nor put on the clipboard.
    static constexpr const char* kPasteFailedMessage = "Couldn't paste the text";
    static Alert sessionExpiredAlert(const PlatformWords& words);
    static Alert assistFailedAlert();

  private:
    static Task<DictationOutcome> process(Ports ports, std::weak_ptr<const int> alive,
                                          DictationJob job);

    Ports ports_;
    WeakOwner owner_;
};

}  // namespace talvo
