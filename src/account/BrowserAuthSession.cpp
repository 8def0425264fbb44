/*
 * Holds at most one sign-in at a time in waiting_, with the coroutine that awaits its outcome.
 * authenticate fills the slot and opens the page; an answer, a cancel, the time limit, a newer
 * sign-in or destruction then goes through end, which empties the slot and resumes the coroutine.
 */
#include "account/BrowserAuthSession.h"

#include "account/Pkce.h"
#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Auth");

// AuthManager recognizes this domain and code and shows no error for them.
Error cancelled(const std::string& why) {
    return Error{WebAuthSession::kErrorDomain, WebAuthSession::kCanceledLogin, why};
}

bool hasScheme(const std::string& url, const std::string& scheme) {
    return url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0 &&
           url[scheme.size()] == ':';
}

}  // namespace

BrowserAuthSession::~BrowserAuthSession() {
    end(Unexpected<Error>{cancelled("The application is quitting")});
}

Task<Expected<std::string>> BrowserAuthSession::authenticate(std::string url,
                                                             std::string callbackScheme,
                                                             std::string state) {
    // Ends the old sign-in before the slot is refilled, or its caller would never be resumed.
    end(Unexpected<Error>{cancelled("Another sign-in started")});
    Expected<std::string> outcome =
        co_await suspendUntil<Expected<std::string>>([&](Continuation<Expected<std::string>> next) {
            next.onCancel([this](const auto&) {
                if (waiting_) {
                    // Without this the old timer could later end a newer sign-in.
                    waiting_->timeLimit.cancel();
                    waiting_.reset();
                }
            });
            WorkItem limit = queue_.postAfter(kTimeLimitSeconds, [this] {
                kLog.notice("browser sign-in not answered in time — cancelled");
                end(Unexpected<Error>{cancelled("The sign-in was not finished in time")});
            });
            // Filled before the browser opens, because end does nothing while the slot is empty,
            // and a failed opening is reported through it.
            waiting_ = Waiting{callbackScheme, state, std::move(next), std::move(limit)};
            kLog.info("browser sign-in: opening the sign-in page");
            if (!workspace_.openURL(url)) {
                end(fail(kBrowserErrorDomain, 1,
                         "No web browser could be opened for the sign-in. Set a default "
                         "browser, or sign in with your e-mail and password."));
            }
        });
    co_return outcome;
}

void BrowserAuthSession::cancel() {
    if (waiting_) {
        kLog.info("browser sign-in cancelled");
        end(Unexpected<Error>{cancelled("The sign-in was cancelled")});
    }
}

bool BrowserAuthSession::deliver(const std::string& url) {
    // The URL is not logged: it may carry a sign-in code.
    if (!waiting_ || !hasScheme(url, waiting_->scheme)) {
        kLog.notice("a sign-in answer arrived with no sign-in waiting for it — ignored");
        return false;
    }
    // The sign-in keeps waiting after a mismatch, so the right answer can still arrive.
    if (queryParameter(url, "state") != waiting_->state) {
        kLog.notice("a sign-in answer meant for another sign-in arrived — ignored");
        return false;
    }
    end(url);
    return true;
}

void BrowserAuthSession::end(Expected<std::string> outcome) {
    if (!waiting_) {
        return;
    }
    // The slot is emptied before resuming, so that code run by the resumed coroutine can start
    // another sign-in.
    Waiting waiting = std::move(*waiting_);
    waiting_.reset();
    waiting.timeLimit.cancel();
    waiting.continuation.resume(std::move(outcome));
}

}  // namespace talvo
