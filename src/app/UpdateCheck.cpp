/*
 * Fetches a release feed, compares its version with the running one and reports the result in an
 * alert. FeedUpdater starts checkFeed as a task on its queue and keeps the handle, which blocks a
 * second check and lets the destructor cancel the first. Parsing, comparing and wording are plain
 * functions without state. Each outcome but cancellation ends in an alert.
 */
#include "app/UpdateCheck.h"

#include <charconv>
#include <vector>

#include "runtime/Json.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Updates");

// Splits at the dots and demands a whole number between them: "0.2.0" gives 0, 2, 0. Empty text,
// "1..2", "1.2." and "1.2b" all give none, and so does a part too large for unsigned long.
std::optional<std::vector<unsigned long>> versionParts(const std::string& version) {
    std::vector<unsigned long> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = version.find('.', start);
        const std::size_t end = dot == std::string::npos ? version.size() : dot;
        unsigned long part = 0;
        const char* first = version.data() + start;
        const char* last = version.data() + end;
        const auto [stop, error] = std::from_chars(first, last, part);
        // Three separate failures: an empty part, a number that is missing or overflows, and
        // characters left over after the digits.
        if (first == last || error != std::errc() || stop != last) {
            return std::nullopt;
        }
        parts.push_back(part);
        if (dot == std::string::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// The pool is shared and the strings are copied, so the coroutine's frame owns them while it is
// suspended. `alerts` is only a reference and must outlive the task.
Task<> checkFeed(std::shared_ptr<ConnectionPool> pool, AlertPresenter& alerts,
                 std::optional<std::string> feedURL, std::string runningVersion) {
    if (!feedURL) {
        kLog.info("no release feed is configured");
        // Named, not a temporary in the co_await: GCC 12 destroys such a temporary twice.
        Task<> alert =
            alerts.runModal(updateCheckAlert(feedURL, fail("Updates", 0, ""), runningVersion));
        co_await alert;
        co_return;
    }
    HttpRequest request;
    request.url = *feedURL;
    request.headers = {{"Accept", "application/json"}};
    request.timeoutSeconds = FeedUpdater::kTimeoutSeconds;
    request.maxResponseBytes = FeedUpdater::kMaxFeedBytes;
    const HttpResult result = co_await pool->send(std::move(request));
    // A placeholder failure: each branch below either replaces it or returns.
    Expected<Release> release = fail("Updates", 0, "");
    if (!result.response) {
        // A cancelled request ends quietly; the destructor cancels the task, and no alert should
        // follow that.
        if (result.response.error().code == urlerror::kCancelled) {
            co_return;
        }
        release = Unexpected<Error>{result.response.error()};
    } else if (result.response->status != 200) {
        release = fail("Updates", result.response->status,
                       "The release feed answered with HTTP status " +
                           std::to_string(result.response->status) + ".");
    } else {
        release = parseReleaseFeed(result.response->body);
    }
    if (release) {
        kLog.info("release feed: newest %{public}s, running %{public}s", release->version,
                  runningVersion);
    } else {
        kLog.error("release feed unreadable: %{public}s", release.error().description);
    }
    // The alert is held in a named task here too, for the reason given above.
    Task<> alert = alerts.runModal(updateCheckAlert(feedURL, release, runningVersion));
    co_await alert;
}

}  // namespace

Expected<Release> parseReleaseFeed(const std::string& body) {
    // Malformed JSON gives a discarded value rather than an exception, and the object test below
    // turns it into the same error as a missing version.
    const Json feed = Json::parse(body, nullptr, false);
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
        return fail("Updates", 1, "The release feed does not name a version.");
    }
    Release release{feed["version"].get<std::string>(), std::nullopt};
    // Checked here so that a successful result always carries a version that compareVersions can
    // split.
    if (!versionParts(release.version)) {
        return fail("Updates", 2, "The release feed names a version that is not a version number.");
    }
    // The address is optional: one that is missing or not a string is ignored and the release
    // still counts.
    if (feed.contains("url") && feed["url"].is_string()) {
        release.url = feed["url"].get<std::string>();
    }
    return release;
}

// Gives -1, 0 or 1. Parts compare as numbers, not text, so "1.10" is newer than "1.9": the first
// parts tie, then 10 beats 9. For "1.2" against "1.2.1" the missing third part counts as 0, which
// gives -1.
std::optional<int> compareVersions(const std::string& a, const std::string& b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        const unsigned long x = i < left->size() ? (*left)[i] : 0;
        const unsigned long y = i < right->size() ? (*right)[i] : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

Alert updateCheckAlert(const std::optional<std::string>& feedURL, const Expected<Release>& outcome,
                       const std::string& runningVersion) {
    if (!feedURL) {
        return Alert{"Updates are not set up",
                     "No release feed is configured, so Talvo cannot look for a newer version. "
                     "Set \"update_feed_url\" in Talvo's settings.json to a release feed.",
                     Alert::Style::informational};
    }
    if (!outcome) {
        return Alert{"Could not check for updates", outcome.error().description,
                     Alert::Style::warning};
    }
    const std::optional<int> order = compareVersions(runningVersion, outcome->version);
    // The running version is the left side, so a negative order means the feed's is newer. With
    // 0.1.9 running and 0.2.0 in the feed, the second parts decide and the update is offered.
    if (order && *order < 0) {
        std::string where = outcome->url ? " Get it from " + *outcome->url + "." : "";
        return Alert{"Talvo " + outcome->version + " is available",
                     "You have version " + runningVersion + "." + where,
                     Alert::Style::informational};
    }
    return Alert{"Talvo is up to date",
                 "Version " + runningVersion + " is the newest version available.",
                 Alert::Style::informational};
}

FeedUpdater::FeedUpdater(MainQueue& queue, AlertPresenter& alerts,
                         std::optional<std::string> feedURL, std::string runningVersion)
    : queue_(queue),
      alerts_(alerts),
      feedURL_(std::move(feedURL)),
      runningVersion_(std::move(runningVersion)),
      pool_(std::make_shared<ConnectionPool>()) {}

FeedUpdater::~FeedUpdater() {
    // The handle may belong to a finished task, since it is kept until the next check replaces it.
    if (running_) {
        running_->cancel();
    }
}

void FeedUpdater::checkForUpdates() {
    // The handle alone does not mean a check is running, so isDone is asked too; otherwise only
    // one check could ever be made. The task includes the alert, so a new check has to wait until
    // that is dismissed.
    if (running_ && !running_->isDone()) {
        kLog.info("an update check is already under way");
        return;
    }
    running_ = spawn(queue_, checkFeed(pool_, alerts_, feedURL_, runningVersion_));
}

}  // namespace talvo
