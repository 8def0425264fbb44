#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/PasteGesture.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/Task.h"
#include "shell/Clipboard.h"
#include "shell/KeystrokePoster.h"

namespace talvo {

// Types text into the focused application the way a user pastes it: the text goes on the
// clipboard, a Command-V keystroke is posted, and what the clipboard held before comes back once
// the application has taken the text: shortly after its first read, or after a fallback time for
// one that never reads, but never over something another program put there meanwhile. Main
// thread only. The only state kept between calls is a restore still pending: a paste within that
// window keeps the user's snapshot rather than taking one of the previous dictation's text. A
// restore pending when the injector goes (Talvo quits) happens at once.
class TextInjector {
  public:
    static constexpr std::uint64_t kCommandFlag = 0x100000;
    // After the target's first read: time for it to read the other formats it wants too.
    static constexpr double kRestoreAfterFetchSeconds = 0.25;
    // For a target that never reads, or a clipboard that cannot tell.
    static constexpr double kRestoreFallbackSeconds = 2.5;

    TextInjector(MainQueue& queue, Clipboard& clipboard, KeystrokePoster& keystrokes);
    ~TextInjector();
    TextInjector(const TextInjector&) = delete;
    TextInjector& operator=(const TextInjector&) = delete;

    // Whether the keystroke was posted. When it was not, the text stays on the clipboard for the
    // user to paste by hand and nothing is restored over it.
    bool paste(const std::string& text);
    // Whether the clipboard holds the text of the last paste: after one that was not posted, the
    // user can paste it by hand. Not when the clipboard refused it.
    bool holdsPastedText() { return clipboard_.holdsTransient(); }
    // Which windows are terminals, from the user's preferences.
    void setPasteGestures(PasteGesturePolicy gestures) { gestures_ = std::move(gestures); }
    // A paste is likely soon: lets the clipboard read ahead once the caller has yielded the main
    // thread, so the wait for the text pays for the snapshot's reads rather than the paste.
    void expectPaste();
    // Whether a paste now would take its snapshot without waiting on the clipboard's owner.
    bool readyToPaste() { return pendingRestore_.has_value() || clipboard_.snapshotReady(); }
    // Resumes once a paste is ready (or the waiting task is cancelled).
    ContinuationAwaiter<Done> whenReadyToPaste();

  private:
    std::optional<std::vector<ClipboardItem>> snapshot();
    bool postPasteKeystroke(PasteGesture gesture);
    void fetched();
    void restore();

    MainQueue& queue_;
    Clipboard& clipboard_;
    KeystrokePoster& keystrokes_;
    PasteGesturePolicy gestures_;
    // The user's own items, waiting for `pendingRestore_`.
    std::optional<std::vector<ClipboardItem>> saved_;
    std::optional<WorkItem> pendingRestore_;
    // The target has read the text since the last paste.
    bool fetched_ = false;
    WorkItem readingAhead_;
};

}  // namespace talvo
