#include "app/Composition.h"

#include "account/AuthManager.h"
#include "app/DictationPipeline.h"
#include "audio/MacDictationSession.h"
#include "backend/BackendProvider.h"
#include "backend/LLMClient.h"
#include "commands/CommandStore.h"
#include "input/GlobalHotkey.h"

namespace talvo {

AppComponents makeAppComponents(MainQueue& queue, const Clock& wallClock,
                                const PlatformAdapters& platform, const SharedServices& services) {
    AppComponents components;
    components.session = std::make_unique<MacDictationSession>(queue, platform.audio);
    auto permissions = std::make_unique<PermissionStatus>(platform.permissions, platform.workspace);
    PermissionStatus* const permissionStatus = permissions.get();
    components.permissions = std::move(permissions);
    auto backend =
        std::make_unique<BackendProvider>(queue, services.account, services.configuration);
    if (const DictationText* text = services.dictationText) {
        backend->setHint([text] { return text->hint(); });
    }
    components.backend = std::move(backend);
    auto auth = std::make_unique<AuthManager>(services.account);
    AuthManager* const authManager = auth.get();
    components.auth = std::move(auth);
    components.llm = std::make_unique<LLMClient>(services.account, services.configuration);
    components.updaterController = platform.makeUpdater();
    auto hotkey =
        std::make_unique<GlobalHotkey>(queue, wallClock,
                                       GlobalHotkey::Ports{platform.modifiers, platform.keyTaps,
                                                           platform.accessibility, platform.words});
    GlobalHotkey* const globalHotkey = hotkey.get();
    components.hotkey = std::move(hotkey);
    if (ConcreteComponents* concrete = services.concrete) {
        concrete->session = components.session.get();
        concrete->transcription = components.backend.get();
        concrete->auth = authManager;
        concrete->permissions = permissionStatus;
        concrete->updater = components.updaterController.get();
        concrete->hotkey = globalHotkey;
        concrete->assistant = components.llm.get();
    }
    components.onboardingWindow = platform.makeOnboarding();
    // The bundle may be a temporary; what the factory needs later is captured itself.
    components.makeCommandStore = [&queue, &table = services.commandTable,
                                   &preferences = services.preferences, &alerts = platform.alerts,
                                   concrete = services.concrete](Account& auth) {
        auto store = std::make_unique<CommandStore>(queue, auth, table, preferences);
        if (concrete != nullptr) {
            concrete->commandStore = store.get();
        }
        // A shortcut given up is the one sync failure the user hears of: it is not retried.
        store->setNoticeHandler([&queue, &alerts](const std::string& text) {
            spawn(queue, alerts.runModal({text, "", Alert::Style::warning}));
        });
        return store;
    };
    components.makeHUD = platform.makeHUD;
    components.microphones = platform.microphones;
    components.cues = platform.cues;
    components.media = platform.media;
    components.dictation = std::make_unique<DictationPipeline>(DictationPipeline::Ports{
        queue, wallClock, services.injector, platform.alerts, *components.backend, *components.llm,
        *components.auth, platform.words, services.history, &globalHotkey->chordKeysDown,
        services.dictationText});
    components.usage = std::make_shared<UsageReporter>(queue, services.account, services.appInfo,
                                                       services.configuration);
    return components;
}

}  // namespace talvo
