/*
 * Drives PermissionStatus with a FakeSystem passed for both constructor arguments, so the object
 * that supplies the permission readings also counts the prompts and records the pages opened. The
 * tests set fields on the fake, make a call and read the observable values back. The microphone
 * request is a coroutine, so it is spawned on a ManualMainQueue and moves on when the test runs
 * that queue.
 */
#include <gtest/gtest.h>

#include <thread>

#include "runtime/ManualMainQueue.h"
#include "support/ServiceFakes.h"
#include "ui/PermissionStatus.h"

namespace talvo::testing {
namespace {

// Leaves the answer at nullopt until the awaited request ends, so "not answered yet" differs from
// a refusal. Both references must outlive the task.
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
    // Observing reports the current value once, then the two refreshes report once each: 1 + 2 =
    // 3, although the second refresh changes nothing.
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
        // The first run starts the request, the join waits for the fake's answering thread to
        // finish, and the next run resumes the coroutine with its answer.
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
        // The count stays at one after a refusal as well as after a grant.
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
    // Still the page from the first request: a request granted at once opens none.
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
