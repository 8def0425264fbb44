#pragma once

#include <functional>
#include <memory>

#include "account/HostedServiceClient.h"
#include "app/AppController.h"
#include "app/DictationHistory.h"
#include "app/TextInjector.h"
#include "audio/AudioEngine.h"
#include "backend/UsageReporter.h"
#include "commands/CommandTable.h"
#include "commands/Preferences.h"
#include "input/HotkeyPorts.h"
#include "net/ServiceConfiguration.h"
#include "runtime/PlatformWords.h"
#include "shell/AlertPresenter.h"
#include "shell/Updater.h"
#include "ui/PermissionStatus.h"
#include "vocabulary/DictationText.h"

namespace talvo {

// What a platform hands to the core: its adapters behind the core's ports. The headless and the
// desktop builds differ only in the bundle they pass to `makeAppComponents`.
struct PlatformAdapters {
    AudioEngineFactory& audio;
    ModifierMonitor& modifiers;
    KeyEventTapFactory& keyTaps;
    AccessibilityTrust& accessibility;
    PermissionProvider& permissions;
    Workspace& workspace;
    AlertPresenter& alerts;
    std::function<std::unique_ptr<Updater>()> makeUpdater;
    std::function<std::unique_ptr<OnboardingPresenter>()> makeOnboarding;
    std::function<std::unique_ptr<HUDPanel>(AppController&)> makeHUD;
    // The microphone the user chose among the sound server's; none records from the default.
    std::shared_ptr<MicrophoneChoice> microphones{};
    // The cues and the pause of media while listening; none plays or pauses nothing.
    std::shared_ptr<SoundCues> cues{};
    std::shared_ptr<MediaPause> media{};
    // How this desktop's texts name its grants and places.
    PlatformWords words{};
};

class AuthManager;
class CommandStore;
class GlobalHotkey;

// The components as the composition root reaches them, by their concrete types where the windows
// need those. The controller owns them; the root keeps these beside it, so that nothing casts an
// interface back and the controller hands out none of its parts.
struct ConcreteComponents {
    RecordingSession* session = nullptr;
    TranscriptionProvider* transcription = nullptr;
    AuthManager* auth = nullptr;
    PermissionStatus* permissions = nullptr;
    Updater* updater = nullptr;
    GlobalHotkey* hotkey = nullptr;
    Assistant* assistant = nullptr;
    // Made when the controller first asks for the commands.
    CommandStore* commandStore = nullptr;
};

// The services the components share, built before them by the composition root.
struct SharedServices {
    HostedServiceClient& account;
    CommandTable& commandTable;
    Preferences& preferences;
    TextInjector& injector;
    AppInfo& appInfo;
    // Where each dictation is written; none keeps nothing.
    DictationHistory* history;
    const ServiceConfiguration& configuration;
    // Where the concrete components are recorded, when the caller keeps them; it outlives the
    // controller.
    ConcreteComponents* concrete = nullptr;
    // What the user's choices do to a dictation's text; none leaves it as it is.
    const DictationText* dictationText = nullptr;
};

// The controller's components, in the order the controller expects them.
AppComponents makeAppComponents(MainQueue& queue, const Clock& wallClock,
                                const PlatformAdapters& platform, const SharedServices& services);

}  // namespace talvo
