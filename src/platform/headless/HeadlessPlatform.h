#pragma once

#include "account/HostedServiceClient.h"
#include "account/WebAuthSession.h"
#include "app/AppController.h"
#include "app/Composition.h"
#include "audio/AudioEngine.h"
#include "backend/UsageReporter.h"
#include "commands/CommandTable.h"
#include "commands/Preferences.h"
#include "input/HotkeyPorts.h"
#include "net/ServiceConfiguration.h"
#include "shell/AlertPresenter.h"
#include "shell/Clipboard.h"
#include "shell/KeystrokePoster.h"
#include "shell/PermissionProvider.h"
#include "shell/ProcessActivity.h"
#include "shell/Workspace.h"

namespace talvo {

// The platform as seen without a window system or audio: no keyboard events, no trust, no
// microphone. It answers every port honestly, so the application starts and waits.
class HeadlessSystem final : public AudioEngineFactory,
                             public ModifierMonitor,
                             public KeyEventTapFactory,
                             public AccessibilityTrust,
                             public PermissionProvider,
                             public Workspace,
                             public WebAuthSession,
                             public Clipboard,
                             public KeystrokePoster,
                             public AlertPresenter {
  public:
    explicit HeadlessSystem(MainQueue& queue) : queue_(queue) {}

    std::unique_ptr<AudioEngine> makeEngine(const std::string& source) override;
    std::optional<Token> add(ModifierMonitor::Handler handler) override;
    void remove(Token token) override;
    std::unique_ptr<KeyEventTap> create(KeyEventTapFactory::Handler handler) override;
    bool isProcessTrusted() override { return false; }
    MicrophoneAuthorization microphoneAuthorization() override {
        return MicrophoneAuthorization::notDetermined;
    }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override;
    bool isAccessibilityTrusted() override { return false; }
    bool checkInputMonitoringAccess() override { return false; }
    bool requestInputMonitoringAccess() override { return false; }
    bool openURL(const std::string& url) override;
    // No browser can hand a callback back here.
    Task<Expected<std::string>> authenticate(std::string url, std::string callbackScheme,
                                             std::string state) override;
    // Its sign-ins fail at once: none waits to be cancelled.
    void cancel() override {}
    // No clipboard or keyboard to reach: the item list is unavailable and nothing is posted.
    std::optional<std::size_t> itemCount() override { return std::nullopt; }
    std::vector<std::string> types(std::size_t) override { return {}; }
    std::optional<std::string> data(std::size_t, const std::string&) override {
        return std::nullopt;
    }
    void clear() override {}
    void setString(const std::string& text) override;
    void writeItem(const ClipboardItem&) override {}
    bool postKeystroke(KeyCode, std::uint64_t) override { return false; }
    Task<> runModal(Alert alert) override;

  private:
    MainQueue& queue_;
};

// The headless system's adapters, with stand-ins for what has no window system: no updates,
// set-up needs told in the log, no HUD.
PlatformAdapters headlessAdapters(HeadlessSystem& system);

// No napping to prevent here; the token only records that the request was made.
class HeadlessProcessActivity final : public ProcessActivity {
  public:
    std::shared_ptr<void> beginActivity(std::uint64_t options, const std::string& reason) override;
};

}  // namespace talvo
