#pragma once

#include <optional>
#include <string>

#include "account/WebAuthSession.h"
#include "runtime/MainQueue.h"
#include "runtime/Task.h"
#include "shell/Workspace.h"

namespace talvo {

// Web sign-in in the user's own browser: the sign-in page opens there, and the flow ends when the
// browser opens the callback URL, which the desktop hands to this application (a URL-scheme
// handler that launches Talvo again, whose second instance passes the URL on). The first URL
// with the callback scheme and the sign-in's state ends it; anything else delivered, an answer
// meant for another sign-in or forged by a web page included, is ignored. A browser gives
// no word when the user gives up, so a sign-in not answered within the time limit ends as
// cancelled, and a new sign-in cancels one still waiting. Main thread only.
class BrowserAuthSession final : public WebAuthSession {
  public:
    static constexpr double kTimeLimitSeconds = 600;
    static constexpr const char* kBrowserErrorDomain = "BrowserAuthSession";

    BrowserAuthSession(MainQueue& queue, Workspace& workspace)
        : queue_(queue), workspace_(workspace) {}
    ~BrowserAuthSession() override;
    BrowserAuthSession(const BrowserAuthSession&) = delete;
    BrowserAuthSession& operator=(const BrowserAuthSession&) = delete;

    Task<Expected<std::string>> authenticate(std::string url, std::string callbackScheme,
                                             std::string state) override;

    void cancel() override;

    // A URL the desktop opened with this application; true when it ended a waiting sign-in.
    bool deliver(const std::string& url);

  private:
    struct Waiting {
        std::string scheme;
        std::string state;
        Continuation<Expected<std::string>> continuation;
        WorkItem timeLimit;
    };

    void end(Expected<std::string> outcome);

    MainQueue& queue_;
    Workspace& workspace_;
    std::optional<Waiting> waiting_;
};

}  // namespace talvo
