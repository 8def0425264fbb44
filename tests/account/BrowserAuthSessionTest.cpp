/*
 * Exercises a BrowserAuthSession, which opens a sign-in page through the workspace and then waits
 * for a callback URL passed to `deliver`. Tests start a sign-in, run the queue until it waits, and
 * end it with a matching callback, a newer sign-in, the time limit or a cancel; one has no browser
 * to open. The outcome lands in the caller's slot, and the return value of `deliver` tells whether
 * a callback was taken.
 */
#include <gtest/gtest.h>

#include "account/BrowserAuthSession.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"

namespace talvo::testing {
namespace {

class OpenedURLs final : public Workspace {
  public:
    bool openURL(const std::string& url) override {
        // Recorded even when `browserThere` is false, so the list holds attempts, not successes.
        opened.push_back(url);
        return browserThere;
    }
    bool browserThere = true;
    std::vector<std::string> opened;
};

class BrowserAuthSessionTest : public ::testing::Test {
  protected:
    // Starts a sign-in whose outcome lands in `slot`.
    TaskHandle signIn(std::optional<Expected<std::string>>& slot, std::string state = "s") {
        // The lambda captures nothing: what the coroutine needs travels as parameters into its
        // frame. The slot is a reference, so the caller's optional must outlive the task.
        auto run = [](BrowserAuthSession& browser, std::optional<Expected<std::string>>& out,
                      std::string url, std::string state) -> Task<> {
            Task<Expected<std::string>> signingIn =
                browser.authenticate(url, "talvo", std::move(state));
            // Filled only when the sign-in ends, so an empty slot means that it is still waiting.
            out.emplace(co_await signingIn);
        };
        TaskHandle handle =
            spawn(queue, run(session, slot, "http://127.0.0.1:8787/authorize", std::move(state)));
        // Takes the sign-in as far as its wait, or to its end if the page could not be opened.
        queue.runUntilIdle();
        return handle;
    }

    ScopedLogCapture logs;
    ManualMainQueue queue;
    OpenedURLs workspace;
    // Declared after the queue and workspace it is built from, so it is destroyed before them.
    BrowserAuthSession session{queue, workspace};
};

TEST_F(BrowserAuthSessionTest, OnlyTheCallbackWithTheSchemeAndTheSignInsStateEndsIt) {
    std::optional<Expected<std::string>> outcome;
    signIn(outcome);
    EXPECT_EQ(workspace.opened, std::vector<std::string>{"http://127.0.0.1:8787/authorize"});
    // Another sign-in's answer, or one a web page made up, never ends this one: not even an
    // error it claims to carry.
    for (const char* other :
         {"https://talvo.app/login-callback?state=s", "talvox://login-callback?state=s", "talvo",
          "", "talvo://login-callback?code=forged-code", "talvo://login-callback?code=x&state=t",
          "talvo://login-callback?error=access_denied&state=s2"}) {
        // The list covers other schemes, text that is no callback, a missing state and wrong
        // states. The state "s2" begins with the right "s", so a prefix match would not be enough.
        EXPECT_FALSE(session.deliver(other)) << other;
    }
    // Gives a wrongly accepted callback the chance to reach the slot before the slot is checked.
    queue.runUntilIdle();
    EXPECT_FALSE(outcome);
    EXPECT_TRUE(session.deliver("talvo://login-callback?code=1&state=s"));
    queue.runUntilIdle();
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, "talvo://login-callback?code=1&state=s");
    EXPECT_FALSE(session.deliver("talvo://login-callback?code=2&state=s"))
        << "nothing waits any more";
    for (const std::string& line : logs->messages("Auth")) {
        EXPECT_EQ(line.find("forged-code"), std::string::npos) << "callbacks are not logged";
    }
}

TEST_F(BrowserAuthSessionTest, AnUnansweredSignInIsCancelledByTheTimeLimitOrByTheNextOne) {
    std::optional<Expected<std::string>> first;
    std::optional<Expected<std::string>> second;
    signIn(first);
    // Starting a second sign-in ends the first as cancelled, even though both use the state "s".
    signIn(second);
    ASSERT_TRUE(first && !*first);
    EXPECT_EQ(first->error().code, WebAuthSession::kCanceledLogin);
    EXPECT_FALSE(second);

    // The clock has not moved since the second sign-in began, so this is exactly its full limit.
    queue.advance(BrowserAuthSession::kTimeLimitSeconds);
    queue.runUntilIdle();
    ASSERT_TRUE(second && !*second);
    EXPECT_EQ(second->error().domain, WebAuthSession::kErrorDomain);
    EXPECT_EQ(second->error().code, WebAuthSession::kCanceledLogin);
}

TEST_F(BrowserAuthSessionTest, WithoutABrowserTheSignInFailsAtOnceSayingWhatToDo) {
    // Set before the sign-in starts, because the page is opened while `signIn` runs the queue.
    workspace.browserThere = false;
    std::optional<Expected<std::string>> outcome;
    signIn(outcome);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().domain, BrowserAuthSession::kBrowserErrorDomain);
    EXPECT_NE(outcome->error().description.find("sign in with your e-mail"), std::string::npos);
    EXPECT_FALSE(session.deliver("talvo://login-callback?code=1"));
}

TEST_F(BrowserAuthSessionTest, ACancelledSignInLeavesNothingWaiting) {
    std::optional<Expected<std::string>> outcome;
    TaskHandle handle = signIn(outcome);
    // Cancels the task itself, not the session as the next test does.
    handle.cancel();
    queue.runUntilIdle();
    EXPECT_FALSE(session.deliver("talvo://login-callback?code=1"));
    // Passes the moment when the time limit would have ended the sign-in, so that anything left
    // behind by it would act here.
    queue.advance(BrowserAuthSession::kTimeLimitSeconds);
    queue.runUntilIdle();
}

TEST_F(BrowserAuthSessionTest, CancelEndsTheWaitAtOnceAndRefusesItsLateAnswer) {
    std::optional<Expected<std::string>> cancelled;
    signIn(cancelled, "first");
    session.cancel();
    queue.runUntilIdle();
    ASSERT_TRUE(cancelled && !*cancelled);
    EXPECT_EQ(cancelled->error().domain, WebAuthSession::kErrorDomain);
    EXPECT_EQ(cancelled->error().code, WebAuthSession::kCanceledLogin);
    EXPECT_FALSE(session.deliver("talvo://login-callback?code=1&state=first"));

    // The user tries again; the first page's answer comes late and is refused by its state.
    std::optional<Expected<std::string>> again;
    signIn(again, "second");
    // A sign-in is waiting now, so this refusal comes from the state "first" not matching
    // "second", whereas above nothing was waiting.
    EXPECT_FALSE(session.deliver("talvo://login-callback?code=1&state=first"));
    queue.runUntilIdle();
    EXPECT_FALSE(again);
    // The late answer has not used up the wait: the right one is still accepted.
    EXPECT_TRUE(session.deliver("talvo://login-callback?code=2&state=second"));
    queue.runUntilIdle();
    ASSERT_TRUE(again && *again);
}

}  // namespace
}  // namespace talvo::testing
