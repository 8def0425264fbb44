#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/HttpClient.h"
#include "runtime/Error.h"
#include "runtime/MainQueue.h"
#include "runtime/Task.h"
#include "shell/AlertPresenter.h"
#include "shell/Updater.h"

namespace talvo {

// The newest release as a release feed announces it: a JSON object with "version" (dotted
// numbers, "0.2.0") and, optionally, "url", where to get it.
struct Release {
    std::string version;
    std::optional<std::string> url;

    friend bool operator==(const Release&, const Release&) = default;
};

Expected<Release> parseReleaseFeed(const std::string& body);

// Compares dotted version numbers part by part, a missing part counting as 0 ("1.2" == "1.2.0");
// none when either is not made of numbers and dots.
std::optional<int> compareVersions(const std::string& a, const std::string& b);

// What the user is told after asking for updates: that no feed is configured, that the check
// failed and why, that a newer version exists and where, or that this one is the newest.
Alert updateCheckAlert(const std::optional<std::string>& feedURL, const Expected<Release>& outcome,
                       const std::string& runningVersion);

// "Check for Updates…" over a release feed: fetches it and says what it found in an alert.
class FeedUpdater final : public Updater {
  public:
    static constexpr double kTimeoutSeconds = 15;
    static constexpr std::size_t kMaxFeedBytes = 64 * 1024;

    // `alerts` outlives this updater.
    FeedUpdater(MainQueue& queue, AlertPresenter& alerts, std::optional<std::string> feedURL,
                std::string runningVersion);
    ~FeedUpdater() override;
    FeedUpdater(const FeedUpdater&) = delete;
    FeedUpdater& operator=(const FeedUpdater&) = delete;

    // A check already under way is not started twice.
    void checkForUpdates() override;

  private:
    MainQueue& queue_;
    AlertPresenter& alerts_;
    std::optional<std::string> feedURL_;
    std::string runningVersion_;
    std::shared_ptr<ConnectionPool> pool_;
    std::optional<TaskHandle> running_;
};

}  // namespace talvo
