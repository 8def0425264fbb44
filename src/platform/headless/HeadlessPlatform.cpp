#include "platform/headless/HeadlessPlatform.h"

#include "audio/MacDictationSession.h"
#include "input/GlobalHotkey.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Headless");

// An engine without a device: it cannot start.
class NoInputEngine final : public AudioEngine {
  public:
    AudioFormat inputFormat() override { return {16000, 1, SampleType::float32}; }
    void installTap(std::uint32_t, Tap) override {}
    void removeTap() override {}
    Expected<Done> start() override { return fail("Headless", 1, "No audio input is attached"); }
    void stop() override {}
};

class UnavailableTranscription final : public TranscriptionProvider {
  public:
    const std::string& id() const override { return id_; }
    const std::string& displayName() const override { return displayName_; }
    const Observable<ProviderStatus>& status() const override { return status_; }
    Task<Expected<std::string>> transcribe(std::vector<float>) override {
        co_return fail("Talvo", 401, "Not signed in");
    }

  private:
    std::string id_ = "backend";
    std::string displayName_ = "Talvo";
    Observable<ProviderStatus> status_{ProviderStatus::notReady("Sign in to use Talvo")};
};

// Reports "signed out" on its first turn, as an account client with no stored session does.
class SignedOutAccount final : public AccountState {
  public:
    explicit SignedOutAccount(MainQueue& queue) {
        queue.post([this] { status_ = AuthStatus::signedOut(); });
    }
    const Observable<AuthStatus>& status() const override { return status_; }
    const Observable<std::optional<Session>>& session() const override { return session_; }
    Task<> signOut() override {
        session_ = std::nullopt;
        status_ = AuthStatus::signedOut();
        co_return;
    }

  private:
    Observable<AuthStatus> status_{AuthStatus::unknown()};
    Observable<std::optional<Session>> session_{std::nullopt};
};

class UnavailableAssist final : public AssistClient {
  public:
    Task<Expected<std::string, AssistFailure>> generate(std::string,
                                                        std::optional<std::string>) override {
        co_return Unexpected<AssistFailure>{LLMError::notSignedIn()};
    }
};

class NoUpdater final : public Updater {
  public:
    void checkForUpdates() override { kLog.info("no update feed is configured"); }
};

class LoggedOnboarding final : public OnboardingPresenter {
  public:
    void show(AppController&) override {
        kLog.notice("set-up needed: sign-in and permissions (no window system attached)");
    }
};

class NoCommands final : public CommandSource {
  public:
    const Observable<std::vector<DictationCommand>>& commands() const override { return commands_; }
    std::optional<DictationCommand> commandForKeyCode(KeyCode) const override {
        return std::nullopt;
    }
    std::set<KeyCode> boundKeyCodes() const override { return {}; }
    Task<> refetch() override { co_return; }

  private:
    Observable<std::vector<DictationCommand>> commands_;
};

class NoHud final : public Hud {
  public:
    void prewarm() override {}
    void show() override {}
    void hide() override {}
};

class NoDictation final : public DictationRunner {
  public:
    TaskHandle start(DictationJob) override { return {}; }
};

class DroppingUsageReporter final : public UsageReporting {
  public:
    void report(Json event) override {
        kLog.debug("usage event not sent (no backend yet): %{public}s", event.dump());
    }
};

}  // namespace

std::unique_ptr<AudioEngine> HeadlessSystem::makeEngine() {
    return std::make_unique<NoInputEngine>();
}

std::optional<ModifierMonitor::Token> HeadlessSystem::add(ModifierMonitor::Handler) {
    return 1;
}

void HeadlessSystem::remove(Token) {}

std::unique_ptr<KeyEventTap> HeadlessSystem::create(KeyEventTapFactory::Handler) {
    return nullptr;
}

void HeadlessSystem::requestMicrophoneAccess(std::function<void(bool)> completion) {
    completion(false);
}

void HeadlessSystem::openURL(const std::string& url) {
    kLog.notice("would open %{public}s (no desktop attached)", url);
}

AppComponents makeHeadlessComponents(MainQueue& queue, const Clock& wallClock,
                                     HeadlessSystem& system) {
    AppComponents components;
    components.session = std::make_unique<MacDictationSession>(queue, system);
    components.permissions = std::make_unique<PermissionStatus>(system, system);
    components.backend = std::make_unique<UnavailableTranscription>();
    components.auth = std::make_unique<SignedOutAccount>(queue);
    components.llm = std::make_unique<UnavailableAssist>();
    components.updaterController = std::make_unique<NoUpdater>();
    components.hotkey = std::make_unique<GlobalHotkey>(queue, wallClock,
                                                       GlobalHotkey::Ports{system, system, system});
    components.onboardingWindow = std::make_unique<LoggedOnboarding>();
    components.makeCommandStore = [](AccountState&) { return std::make_unique<NoCommands>(); };
    components.makeHud = [](AppController&) { return std::make_unique<NoHud>(); };
    components.dictation = std::make_unique<NoDictation>();
    components.usage = std::make_shared<DroppingUsageReporter>();
    return components;
}

std::shared_ptr<void> HeadlessProcessActivity::beginActivity(std::uint64_t options,
                                                             const std::string& reason) {
    kLog.info("process activity 0x%llx \"%{public}s\" (nothing to inhibit here)", options, reason);
    return std::make_shared<int>(0);
}

}  // namespace talvo
