#include <gtest/gtest.h>

#include <thread>

#include "runtime/ManualMainQueue.h"
#include "ui/PermissionStatus.h"

namespace talvo::testing {
namespace {

class FakeSystem final : public PermissionProvider, public Workspace {
  public:
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool accessibility = false;
    bool inputMonitoring = false;
    // What the consent prompt answers when the status is not determined.
    bool userGrantsMicrophone = true;
    bool inputMonitoringGrantedOnRequest = false;
    int prompts = 0;
    std::vector<std::string> opened;
    std::thread answerer;

    ~FakeSystem() override {
        if (answerer.joinable()) {
            answerer.join();
        }
    }

    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        if (microphone != MicrophoneAuthorization::notDetermined) {
            completion(microphone == MicrophoneAuthorization::authorized);
            return;
        }
        ++prompts;
        microphone = userGrantsMicrophone ? MicrophoneAuthorization::authorized
                                          : MicrophoneAuthorization::denied;
        // The system answers on a thread of its own.
        answerer =
            std::thread([completion, granted = userGrantsMicrophone] { completion(granted); });
    }
    bool isAccessibilityTrusted() override { return accessibility; }
    bool checkInputMonitoringAccess() override { return inputMonitoring; }
    bool requestInputMonitoringAccess() override {
        inputMonitoring = inputMonitoringGrantedOnRequest;
        return inputMonitoringGrantedOnRequest;
    }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
};

Task<> request(PermissionStatus& status, std::optional<bool>& answer) {
    answer = co_await status.requestMicrophone();
}

TEST(PermissionStatusTest, ReadsAtConstructionAndOnEveryRefresh) {
    FakeSystem system;
    PermissionStatus status(system, system);
    EXPECT_EQ(status.microphone().get(), MicrophoneAuthorization::notDetermined);
    EXPECT_FALSE(status.accessibility().get());
    EXPECT_FALSE(status.inputMonitoring().get());

    int notifications = 0;
    Subscription s = status.accessibility().observe([&](const bool&) { ++notifications; });
    system.accessibility = true;
    status.refresh();
    status.refresh();
    EXPECT_TRUE(status.accessibility().get());
    EXPECT_EQ(notifications, 3) << "every refresh assigns";
}

TEST(PermissionStatusTest, RequestingTheMicrophonePromptsOnlyWhileUndetermined) {
    for (bool grants : {true, false}) {
        ManualMainQueue queue;
        FakeSystem system;
        system.userGrantsMicrophone = grants;
        PermissionStatus status(system, system);
        std::optional<bool> answer;
        spawn(queue, request(status, answer));
        queue.runUntilIdle();
        system.answerer.join();
        queue.runUntilIdle();
        EXPECT_EQ(answer, grants);
        EXPECT_EQ(status.microphone().get(),
                  grants ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);

        // Asked again: the answer comes back at once, without a prompt.
        answer.reset();
        spawn(queue, request(status, answer));
        queue.runUntilIdle();
        EXPECT_EQ(answer, grants);
        EXPECT_EQ(system.prompts, 1);
    }
}

TEST(PermissionStatusTest, InputMonitoringNotGrantedRightAwayOpensItsSettingsPage) {
    FakeSystem system;
    PermissionStatus status(system, system);
    status.requestInputMonitoring();
    EXPECT_FALSE(status.inputMonitoring().get());
    EXPECT_EQ(system.opened, (std::vector<std::string>{Workspace::kInputMonitoringSettingsURL}));

    system.inputMonitoringGrantedOnRequest = true;
    status.requestInputMonitoring();
    EXPECT_TRUE(status.inputMonitoring().get());
    EXPECT_EQ(system.opened.size(), 1U);
}

TEST(PermissionStatusTest, SettingsPagesOpenTheirURLs) {
    FakeSystem system;
    PermissionStatus status(system, system);
    status.openMicrophoneSettings();
    status.openAccessibilitySettings();
    status.openInputMonitoringSettings();
    EXPECT_EQ(system.opened,
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent"}));
}

}  // namespace
}  // namespace talvo::testing
