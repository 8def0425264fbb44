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
    components.permissions =
        std::make_unique<PermissionStatus>(platform.permissions, platform.workspace);
    components.backend =
        std::make_unique<BackendProvider>(queue, services.account, services.configuration);
    components.auth = std::make_unique<AuthManager>(services.account);
    components.llm = std::make_unique<LLMClient>(services.account, services.configuration);
    components.updaterController = platform.makeUpdater();
    components.hotkey = std::make_unique<GlobalHotkey>(
        queue, wallClock,
        GlobalHotkey::Ports{platform.modifiers, platform.keyTaps, platform.accessibility});
    components.onboardingWindow = platform.makeOnboarding();
    // The bundle may be a temporary; what the factory needs later is captured itself.
    components.makeCommandStore = [&queue, &table = services.commandTable,
                                   &preferences = services.preferences,
                                   &alerts = platform.alerts](Account& auth) {
        auto store = std::make_unique<CommandStore>(queue, auth, table, preferences);
        // A shortcut given up is the one sync failure the user hears of: it is not retried.
        store->setNoticeHandler([&queue, &alerts](const std::string& text) {
            spawn(queue, alerts.runModal({text, "", Alert::Style::warning}));
        });
        return store;
    };
    components.makeHUD = platform.makeHUD;
    components.dictation =
        std::make_unique<DictationPipeline>(queue, wallClock, services.injector, platform.alerts);
    components.usage = std::make_shared<UsageReporter>(queue, services.account, services.appInfo,
                                                       services.configuration);
    return components;
}

}  // namespace talvo
