#pragma once

#include <memory>

#include "account/HostedServiceClient.h"
#include "account/SecretStore.h"
#include "app/AppDelegate.h"
#include "app/Composition.h"
#include "app/DictationHistory.h"
#include "app/TextInjector.h"
#include "commands/HostedCommandTable.h"
#include "composition/Process.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/linux/FilePreferences.h"
#include "platform/linux/LinuxAppInfo.h"
#include "runtime/Clock.h"
#include "vocabulary/DictationText.h"
#include "vocabulary/HostedVocabularyTable.h"
#include "vocabulary/VocabularyStore.h"

namespace talvo {

// What the desktop hands the shared services: where pasted text goes and the browser for
// sign-in. The headless system's stand-ins serve where it hands none.
struct Injection {
    Clipboard* clipboard = nullptr;
    KeystrokePoster* keystrokes = nullptr;
    WebAuthSession* browser = nullptr;
};

// The application's long-lived services and the controller over them, the same for the headless
// and the desktop runs: they differ only in the queue and the adapters. Keeps the concrete
// components the desktop's windows need.
class CoreComposition {
  public:
    CoreComposition(MainQueue& queue, const Environment& environment,
                    const ServiceConfiguration& configuration, Injection injection = {});

    // Builds the controller from `adapters` and starts it on the queue.
    void start(PlatformAdapters adapters);

    HeadlessSystem& system() { return system_; }
    Preferences& preferences() { return preferences_; }
    HostedServiceClient& account() { return account_; }
    TextInjector& injector() { return injector_; }
    DictationHistory& history() { return history_; }
    DictationText& dictationText() { return dictationText_; }
    // The user's vocabulary, once started.
    VocabularyStore& vocabulary() { return *vocabulary_; }
    AppController& controller() { return delegate_->controller(); }
    RecordingSession& session() { return *concrete_.session; }
    TranscriptionProvider& transcription() { return *concrete_.transcription; }
    AuthManager& auth() { return *concrete_.auth; }
    PermissionStatus& permissions() { return *concrete_.permissions; }
    Updater& updater() { return *concrete_.updater; }
    GlobalHotkey& hotkey() { return *concrete_.hotkey; }
    Assistant& assistant() { return *concrete_.assistant; }
    // Made by whichever asks first, this or the controller, which owns it either way.
    CommandStore& commandStore();
    Signal<> didBecomeActive;

  private:
    MainQueue& queue_;
    SystemWallClock wallClock_;
    HeadlessProcessActivity activity_;
    HeadlessSystem system_;
    LinuxAppInfo appInfo_;
    std::unique_ptr<SecretStore> secrets_;
    HostedServiceClient account_;
    HostedCommandTable commandTable_;
    TextInjector injector_;
    FilePreferences preferences_;
    DictationHistory history_;
    DictationText dictationText_;
    const ServiceConfiguration& configuration_;
    ConcreteComponents concrete_;
    std::function<std::unique_ptr<CommandList>(Account&)> makeCommandStore_;
    std::unique_ptr<AppDelegate> delegate_;
    // Made for the windows before the controller asked for it; the controller takes it over.
    // Gone before the controller, whose account it follows.
    std::unique_ptr<CommandList> madeCommandStore_;
    HostedVocabularyTable vocabularyTable_{account_};
    // Follows the controller's account, so goes before it.
    std::unique_ptr<VocabularyStore> vocabulary_;
    Subscription vocabularyShown_;
};

}  // namespace talvo
