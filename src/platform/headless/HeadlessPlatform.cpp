/*
 * Answers the application's platform ports without a device or desktop: requests are refused,
 * ignored or turned into a log line. headlessAdapters passes one HeadlessSystem under seven ports
 * and adds factories for the updater, the onboarding and the HUD. An engine can be made and asked
 * for its format, but recording ends at start, which reports the error.
 */
#include "platform/headless/HeadlessPlatform.h"

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Headless");

// An engine without a device: it cannot start.
class NoInputEngine final : public AudioEngine {
  public:
    AudioFormat inputFormat() override { return {16000, 1, SampleType::float32}; }
    // Both callbacks are dropped uncalled, which fits an engine whose start always fails: no audio
    // follows.
    void installTap(std::uint32_t, Tap, Failure) override {}
    void removeTap() override {}
    Expected<Done> start() override { return fail("Headless", 1, "No audio input is attached"); }
    void stop() override {}
};

class NoUpdater final : public Updater {
  public:
    void checkForUpdates() override { kLog.info("no update feed is configured"); }
};

class LoggedOnboarding final : public OnboardingPresenter {
  public:
    void show() override {
        kLog.notice("set-up needed: sign-in and permissions (no window system attached)");
    }
};

class NoHUD final : public HUDPanel {
  public:
    void prewarm() override {}
    void show() override {}
    void hide() override {}
};

}  // namespace

std::unique_ptr<AudioEngine> HeadlessSystem::makeEngine(const std::string& /*source*/) {
    return std::make_unique<NoInputEngine>();
}

// Every caller gets the same token, 1, and the handler is dropped. That works because remove
// ignores its token, so nothing has to tell registrations apart.
std::optional<ModifierMonitor::Token> HeadlessSystem::add(ModifierMonitor::Handler) {
    return 1;
}

void HeadlessSystem::remove(Token) {}

std::unique_ptr<KeyEventTap> HeadlessSystem::create(KeyEventTapFactory::Handler) {
    return nullptr;
}

// Completes inside the call, so the caller must be ready for the refusal before this returns.
void HeadlessSystem::requestMicrophoneAccess(std::function<void(bool)> completion) {
    completion(false);
}

bool HeadlessSystem::openURL(const std::string& url) {
    kLog.notice("would open %{public}s (no desktop attached)", url);
    return false;
}

// Logs the length only, which keeps the text itself out of the log.
void HeadlessSystem::setString(const std::string& text) {
    kLog.notice("would paste %ld bytes (no desktop attached)", text.size());
}

Task<> HeadlessSystem::runModal(Alert alert) {
    kLog.notice("alert: %{public}s — %{public}s", alert.messageText, alert.informativeText);
    co_return;
}

Task<Expected<std::string>> HeadlessSystem::authenticate(std::string, std::string, std::string) {
    co_return fail("Headless", 2, "Google sign-in needs a desktop session with a browser");
}

PlatformAdapters headlessAdapters(HeadlessSystem& system) {
    return PlatformAdapters{
        .audio = system,
        .modifiers = system,
        .keyTaps = system,
        .accessibility = system,
        .permissions = system,
        .workspace = system,
        .alerts = system,
        .makeUpdater = [] { return std::make_unique<NoUpdater>(); },
        .makeOnboarding = [] { return std::make_unique<LoggedOnboarding>(); },
        .makeHUD = [](AppController&) { return std::make_unique<NoHUD>(); },
        .words = PlatformWords::linuxDesktop(),
    };
}

// The token is non-null although it holds nothing of use, so a caller testing it sees the activity
// as begun.
std::shared_ptr<void> HeadlessProcessActivity::beginActivity(std::uint64_t options,
                                                             const std::string& reason) {
    kLog.info("process activity 0x%llx \"%{public}s\" (nothing to inhibit here)", options, reason);
    return std::make_shared<int>(0);
}

}  // namespace talvo
