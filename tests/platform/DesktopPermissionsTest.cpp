#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/linux/DesktopPermissions.h"
#include "platform/linux/PulseAudioEngine.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"

namespace talvo::testing {
namespace {

TEST(DesktopPermissionsTest, TheMicrophoneIsTriedWhenFirstAskedAndADenialIsTriedAgainLater) {
    ScopedLogCapture logs;
    ManualMainQueue queue;
    QueueClock clock(queue, 1000);
    std::vector<Expected<Done>> answers = {fail("Microphone", 1, "Connection refused"),
                                           fail("Microphone", 1, "Connection refused"), Done{}};
    int tries = 0;
    DesktopPermissions permissions(
        {[&]() -> Expected<Done> { return answers.at(std::min<std::size_t>(tries++, 2)); },
         [] { return true; }, [] { return true; }},
        clock);
    EXPECT_EQ(tries, 0) << "nothing is tried before anyone asks";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_TRUE(logs->contains("Permissions", LogLevel::error, "microphone: Connection refused"));
    queue.advance(DesktopPermissions::kMicrophoneRetrySeconds - 1);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_EQ(tries, 1) << "a refusal is not tried again at once";
    queue.advance(1);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(logs->count("Permissions", "microphone: Connection refused"), 1U)
        << "said once, not at every try";

    bool granted = false;
    permissions.requestMicrophoneAccess([&](bool answer) { granted = answer; });
    EXPECT_TRUE(granted) << "the sound server came up since";
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    EXPECT_EQ(tries, 3) << "an authorized microphone is not probed again";
}

TEST(DesktopPermissionsTest, GivenAQueueTheTriesAfterTheFirstRunAwayFromTheMainThread) {
    ScopedLogCapture logs;
    ManualMainQueue queue;
    QueueClock clock(queue, 1000);
    // The sound server answers the second try only when the test lets it.
    std::mutex mutex;
    std::condition_variable answered;
    bool serverUp = false;
    bool letAnswer = false;
    const auto probe = [&]() -> Expected<Done> {
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return !serverUp || letAnswer; });
        if (!serverUp) {
            return fail("Microphone", 1, "Connection refused");
        }
        return Done{};
    };
    DesktopPermissions permissions({probe, [] { return true; }, [] { return true; }}, clock,
                                   &queue);
    int changes = 0;
    permissions.setMicrophoneChangeHandler([&] { ++changes; });
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied)
        << "the first answer is awaited";

    {
        std::lock_guard lock(mutex);
        serverUp = true;
    }
    queue.advance(DesktopPermissions::kMicrophoneRetrySeconds);
    std::optional<bool> granted;
    permissions.requestMicrophoneAccess([&](bool answer) { granted = answer; });
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied)
        << "answered at once from what is known while the server is asked";
    EXPECT_FALSE(granted);
    {
        std::lock_guard lock(mutex);
        letAnswer = true;
    }
    answered.notify_all();
    ASSERT_TRUE(queue.runUntil([&] { return granted.has_value(); }, 10));
    EXPECT_TRUE(*granted);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
}

TEST(DesktopPermissionsTest, NoCaptureDeviceReadsAsUnavailableUntilOneIsPluggedIn) {
    ScopedLogCapture logs;
    ManualMainQueue queue;
    QueueClock clock(queue, 1000);
    bool plugged = false;
    DesktopPermissions permissions({[&]() -> Expected<Done> {
                                        if (plugged) {
                                            return Done{};
                                        }
                                        return fail("Microphone",
                                                    PulseAudioEngine::kNoMicrophoneCode,
                                                    PulseAudioEngine::kNoMicrophoneMessage);
                                    },
                                    [] { return true; }, [] { return true; }},
                                   clock);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::restricted);
    EXPECT_TRUE(logs->contains("Permissions", LogLevel::error, "microphone: No microphone found"));
    plugged = true;
    queue.advance(DesktopPermissions::kMicrophoneRetrySeconds);
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
}

TEST(DesktopPermissionsTest, TheKeyboardGrantsFollowTheirProbes) {
    ManualMainQueue queue;
    QueueClock clock(queue, 1000);
    bool xTest = false;
    bool rawEvents = true;
    DesktopPermissions permissions(
        {[] { return Expected<Done>{Done{}}; }, [&] { return xTest; }, [&] { return rawEvents; }},
        clock);
    EXPECT_FALSE(permissions.isProcessTrusted());
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    EXPECT_TRUE(permissions.checkInputMonitoringAccess());
    xTest = true;
    rawEvents = false;
    EXPECT_TRUE(permissions.isAccessibilityTrusted());
    EXPECT_FALSE(permissions.requestInputMonitoringAccess());
}

}  // namespace
}  // namespace talvo::testing
