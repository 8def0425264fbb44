#pragma once

#include "runtime/Log.h"
#include "support/Fakes.h"

namespace talvo::testing {

// A controller wired to fakes on virtual time: signed in, every permission granted, provider
// ready. Tests change what they need before or after `create`.
struct ControllerHarness {
    ScopedLogCapture logs;
    ManualMainQueue queue;
    QueueClock wallClock{queue, 1.8e9};
    Signal<> didBecomeActive;

    FakeRecordingSession* session = nullptr;
    FakePermissions* permissions = nullptr;
    FakeTranscription* backend = nullptr;
    FakeAccount* auth = nullptr;
    FakeAssist* llm = nullptr;
    FakeHotkey* hotkey = nullptr;
    FakeOnboarding* onboarding = nullptr;
    FakeCommands* commands = nullptr;
    FakeHUD* hud = nullptr;
    // Null once a test puts the real dictation task in its place.
    FakeDictationRunner* dictation = nullptr;
    std::shared_ptr<FakeUsage> usage = std::make_shared<FakeUsage>();
    std::shared_ptr<AppController> controller;
    Uuid user = Uuid::random();

    AppComponents components;

    ControllerHarness() {
        auto sessionOwned = std::make_unique<FakeRecordingSession>(queue);
        auto permissionsOwned = std::make_unique<FakePermissions>();
        auto backendOwned = std::make_unique<FakeTranscription>();
        auto authOwned = std::make_unique<FakeAccount>();
        auto hotkeyOwned = std::make_unique<FakeHotkey>();
        auto onboardingOwned = std::make_unique<FakeOnboarding>();
        auto dictationOwned = std::make_unique<FakeDictationRunner>();
        session = sessionOwned.get();
        permissions = permissionsOwned.get();
        backend = backendOwned.get();
        auth = authOwned.get();
        hotkey = hotkeyOwned.get();
        onboarding = onboardingOwned.get();
        dictation = dictationOwned.get();
        components.session = std::move(sessionOwned);
        components.permissions = std::move(permissionsOwned);
        components.backend = std::move(backendOwned);
        components.auth = std::move(authOwned);
        auto llmOwned = std::make_unique<FakeAssist>();
        llm = llmOwned.get();
        components.llm = std::move(llmOwned);
        components.updaterController = std::make_unique<FakeUpdater>();
        components.hotkey = std::move(hotkeyOwned);
        components.onboardingWindow = std::move(onboardingOwned);
        components.makeCommandStore = [this](Account&) {
            auto owned = std::make_unique<FakeCommands>();
            commands = owned.get();
            commands->list = pendingCommands;
            return owned;
        };
        components.makeHUD = [this](AppController&) {
            auto owned = std::make_unique<FakeHUD>();
            hud = owned.get();
            return owned;
        };
        components.dictation = std::move(dictationOwned);
        components.usage = usage;
        auth->signIn(user);
    }

    // The commands the store holds once it is created.
    std::vector<DictationCommand> pendingCommands;

    void create() {
        controller =
            AppController::create({queue, wallClock, didBecomeActive}, std::move(components));
        if (dictation != nullptr) {
            dictation->controller = controller;
        }
    }

    // Creates the controller, starts it and lets the start-up work run.
    void startUp() {
        create();
        controller->start();
        queue.runUntilIdle();
    }

    double now() const { return wallClock.now(); }

    // The hotkey listener delivering a press now, and the session reporting that it records.
    void press() {
        hotkey->callbacks.onPress(now());
        queue.runUntilIdle();
    }
    void release() {
        hotkey->callbacks.onRelease(now());
        queue.runUntilIdle();
    }
    void advance(double seconds) { queue.advance(seconds); }

    // How often the controller logged `message`.
    std::size_t count(const std::string& message) { return logs->count("Controller", message); }
};

inline DictationCommand command(std::string name, std::string letter, std::string prompt = "") {
    return DictationCommand{Uuid::random(), std::move(name), std::move(prompt), std::move(letter)};
}

}  // namespace talvo::testing
