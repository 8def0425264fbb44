/*
 * Drives an AuthManager against a scripted service on a virtual clock and checks the status,
 * session, last error and log lines it publishes. A test sets the service's outcome, spawns the
 * action on the manual queue and runs it until idle to see the status in between; advancing the
 * clock by one second then lets the scripted reply arrive. Auth events are a second input, emitted
 * on the service's signal to set the starting state or to interfere with an action under way. Web
 * sign-ins can instead be parked until a test answers or cancels them.
 */
#include <gtest/gtest.h>

#include "account/AuthManager.h"
#include "account/WebAuthSession.h"
#include "runtime/Log.h"
#include "runtime/ManualMainQueue.h"

namespace talvo {
namespace {

// The hosted service's auth with scripted outcomes, each taking one second of virtual time.
class ScriptedAuth final : public HostedAuth {
  public:
    // A success that carries no session, which the manager turns into a pending e-mail
    // confirmation. A refusal is an error in the outer Expected instead.
    Expected<std::optional<Session>> signUpResult = std::optional<Session>();
    // Shared by the e-mail sign-in, the Google sign-in and both session lookups, so scripting a
    // failure here changes all of them.
    Expected<Session> signInResult = session();
    // Shared by resending the confirmation and signing out.
    Expected<Done> doneResult = Done{};
    Signal<AuthStateChange> changes;

    // Restores the three results only; the browser members and the cancel count keep their values.
    void reset() {
        signUpResult = std::optional<Session>();
        signInResult = session();
        doneResult = Done{};
    }

    // Gives equal values on each call, so a published session can be compared with a fresh one.
    // The literal must stay a well-formed UUID, because the parse result is dereferenced directly.
    static Session session() {
        return Session{"token", *Uuid::parse("4D1C2F9E-8A57-4B43-9F0E-2B6F8F3C1A10"),
                       "ana@example.com"};
    }

    // The two session lookups answer without sleeping, so they need no advance of the clock.
    Task<Expected<Session>> currentSession() override { co_return signInResult; }
    Task<Expected<Session>> sessionAfterRejection(Session) override { co_return signInResult; }
    Subscription observeAuthState(std::function<void(const AuthStateChange&)> observer) override {
        return changes.connect(std::move(observer));
    }
    // The result is read after the sleep, so the value that counts is the one set when the second
    // has passed.
    Task<Expected<std::optional<Session>>> signUp(std::string, std::string) override {
        co_await sleepFor(1);
        co_return signUpResult;
    }
    Task<Expected<Session>> signIn(std::string, std::string) override {
        co_await sleepFor(1);
        co_return signInResult;
    }
    // The browser's answer after a second, or, with `browserWaits`, whenever the user gives it,
    // if ever; a cancel ends the wait as the browser session does.
    Task<Expected<Session>> signInWithGoogle() override {
        if (!browserWaits) {
            co_await sleepFor(1);
            co_return signInResult;
        }
        // Parks the coroutine and leaves its continuation in `browser`, where a cancel or an
        // answer can resume it. No clock is involved, so without either the wait has no end.
        Expected<std::string> answer = co_await suspendUntil<Expected<std::string>>(
            [this](Continuation<Expected<std::string>> next) { browser = next; });
        // Cleared once resumed, so that a later cancel or answer finds no continuation to resume.
        browser.reset();
        if (!answer) {
            co_return Unexpected<Error>{answer.error()};
        }
        // The callback's text is not examined: any answer leads to the scripted result, which may
        // itself be a failure.
        co_return signInResult;
    }
    void cancelWebSignIn() override {
        // Counted even when nothing waits, so the count shows whether the manager passed a cancel
        // on, not whether the cancel had an effect.
        ++cancels;
        if (browser) {
            browser->resume(fail(WebAuthSession::kErrorDomain, WebAuthSession::kCanceledLogin,
                                 "The sign-in was cancelled"));
        }
    }
    // Answers the web sign-in waiting, if one is.
    void answerBrowser() {
        if (browser) {
            browser->resume(std::string("talvo://login-callback?code=1"));
        }
    }
    bool browserWaits = false;
    std::optional<Continuation<Expected<std::string>>> browser;
    int cancels = 0;
    Task<Expected<Done>> resendConfirmation(std::string) override {
        co_await sleepFor(1);
        co_return doneResult;
    }
    Task<Expected<Done>> signOut() override {
        co_await sleepFor(1);
        co_return doneResult;
    }
};

class AuthManagerTest : public ::testing::Test {
  protected:
    // Starts `action`, checks what it shows meanwhile, and lets it finish.
    void run(Task<> action, const AuthStatus& meanwhile = AuthStatus::working()) {
        // The order matters: running until idle takes the action as far as its sleep or wait,
        // where the status in between can be seen, and only then does the clock move.
        spawn(queue, std::move(action));
        queue.runUntilIdle();
        EXPECT_EQ(manager.status()(), meanwhile);
        // One second matches the service's sleeps, so callers can check the final state straight
        // after.
        queue.advance(1);
    }

    // The manager is built from the service, so it is declared after it and destroyed before it.
    // The log capture comes last and starts once the manager exists.
    ManualMainQueue queue;
    ScriptedAuth service;
    AuthManager manager{service};
    ScopedLogCapture logs;
};

TEST_F(AuthManagerTest, TheFirstAuthEventEndsUnknown) {
    EXPECT_EQ(manager.status()(), AuthStatus::unknown());
    service.changes.emit({AuthChangeEvent::initialSession, ScriptedAuth::session()});
    EXPECT_EQ(manager.status()(), AuthStatus::signedIn());
    EXPECT_EQ(manager.session()(), ScriptedAuth::session());
    EXPECT_TRUE(
        logs->contains("Auth", LogLevel::info, "auth event=initialSession hasSession=true"));

    // An event without a session clears both the status and the session that the first event set.
    service.changes.emit({AuthChangeEvent::signedOut, std::nullopt});
    EXPECT_EQ(manager.status()(), AuthStatus::signedOut());
    EXPECT_EQ(manager.session()(), std::nullopt);
}

TEST_F(AuthManagerTest, ActionsFollowTheStatusTable) {
    const Error refused{"AuthApiError", 400, "Invalid login credentials"};
    struct Case {
        const char* what;
        std::function<void()> script;
        // A function rather than a ready task, so that the call is made only after `script` has
        // set the outcome.
        std::function<Task<>()> action;
        // What the manager holds when the case starts. A failed action falls back to it: signed in
        // with a session, signed out without one.
        std::optional<Session> heldBefore;
        AuthStatus expected;
        std::optional<std::string> lastError;
        // Null means that the action must log nothing at all under "Auth".
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"sign-in", [] {}, [&] { return manager.signIn("ana@example.com", "pw"); }, std::nullopt,
         AuthStatus::signedIn(), std::nullopt, nullptr},
        {"failed sign-in", [&] { service.signInResult = Unexpected<Error>{refused}; },
         [&] { return manager.signIn("ana@example.com", "pw"); }, std::nullopt,
         AuthStatus::signedOut(), "Invalid login credentials",
         "signIn failed: Invalid login credentials"},
        {"sign-up with a session",
         [&] { service.signUpResult = std::optional(ScriptedAuth::session()); },
         [&] { return manager.signUp("ana@example.com", "pw"); }, std::nullopt,
         AuthStatus::signedIn(), std::nullopt, nullptr},
        {"sign-up waiting for the e-mail", [] {},
         [&] { return manager.signUp("ana@example.com", "pw"); }, std::nullopt,
         AuthStatus::pendingEmailConfirmation("ana@example.com"), std::nullopt, nullptr},
        {"failed sign-up while signed in",
         [&] { service.signUpResult = Unexpected<Error>{refused}; },
         [&] { return manager.signUp("ana@example.com", "pw"); }, ScriptedAuth::session(),
         AuthStatus::signedIn(), "Invalid login credentials",
         "signUp failed: Invalid login credentials"},
        {"Google closed by the user",
         [&] {
             // This domain and code mark the user's own cancel, so no error is shown or logged.
             // The next case fails the same call with a different error and expects both.
             service.signInResult = fail(WebAuthSession::kErrorDomain,
                                         WebAuthSession::kCanceledLogin, "The user closed it");
         },
         [&] { return manager.signInWithGoogle(); }, std::nullopt, AuthStatus::signedOut(),
         std::nullopt, nullptr},
        {"Google failed", [&] { service.signInResult = Unexpected<Error>{refused}; },
         [&] { return manager.signInWithGoogle(); }, ScriptedAuth::session(),
         AuthStatus::signedIn(), "Invalid login credentials",
         "signInWithGoogle failed: Invalid login credentials"},
        {"sign-out", [] {}, [&] { return manager.signOut(); }, ScriptedAuth::session(),
         AuthStatus::signedOut(), std::nullopt, nullptr},
        {"failed sign-out while signed in",
         [&] { service.doneResult = fail("NSURLErrorDomain", -1004, "Could not connect"); },
         [&] { return manager.signOut(); }, ScriptedAuth::session(), AuthStatus::signedIn(),
         "Could not connect", "signOut failed: Could not connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one manager and service, so each first undoes the outcomes scripted by
        // the one before.
        service.reset();
        // Puts the manager in the case's starting state, whatever the previous case left behind.
        service.changes.emit({AuthChangeEvent::initialSession, c.heldBefore});
        // Must follow the event, which logs a line of its own under "Auth" and would fail the
        // cases that expect no message.
        logs->clear();
        c.script();
        // A web sign-in waits on the browser, where the user may give up unseen.
        run(c.action(), std::string_view(c.what).starts_with("Google")
                            ? AuthStatus::waitingForBrowser()
                            : AuthStatus::working());
        EXPECT_EQ(manager.status()(), c.expected);
        // Also shows that errors do not linger: the failed sign-in leaves one, and the sign-up
        // after it expects none.
        EXPECT_EQ(manager.lastError()(), c.lastError);
        if (c.logLine != nullptr) {
            EXPECT_TRUE(logs->contains("Auth", LogLevel::error, c.logLine));
        } else {
            // The streamed message is evaluated only when the check fails, so `front()` is not
            // called on an empty list.
            EXPECT_TRUE(logs->messages("Auth").empty()) << logs->messages("Auth").front();
        }
    }
}

TEST_F(AuthManagerTest, AWebSignInWaitsUntilCancelledOrOvertakenByAnEmailSignIn) {
    // Stays set for the whole test, so all three web sign-ins park until they are cancelled or
    // answered.
    service.browserWaits = true;
    service.changes.emit({AuthChangeEvent::initialSession, std::nullopt});

    // Cancelled: signed out again at once, with no error to show.
    spawn(queue, manager.signInWithGoogle());
    queue.runUntilIdle();
    ASSERT_EQ(manager.status()(), AuthStatus::waitingForBrowser());
    service.changes.emit({AuthChangeEvent::signedOut, std::nullopt});
    EXPECT_EQ(manager.status()(), AuthStatus::waitingForBrowser()) << "no session is no answer";
    manager.cancelWebSignIn();
    // The cancel resumes the parked sign-in with an error; the queue has to run before the
    // manager's status is checked.
    queue.runUntilIdle();
    EXPECT_EQ(manager.status()(), AuthStatus::signedOut());
    EXPECT_EQ(manager.lastError()(), std::nullopt);
    EXPECT_EQ(service.cancels, 1);
    manager.cancelWebSignIn();
    // The scripted service counts every call, so an unchanged count means that the manager itself
    // held the second cancel back.
    EXPECT_EQ(service.cancels, 1) << "nothing waits any more";

    // Overtaken: the e-mail sign-in ends the wait and keeps its own status to the end.
    spawn(queue, manager.signInWithGoogle());
    queue.runUntilIdle();
    spawn(queue, manager.signIn("ana@example.com", "pw"));
    queue.runUntilIdle();
    // The count goes from 1 to 2 without a call to `cancelWebSignIn` here: starting the e-mail
    // sign-in made it.
    EXPECT_EQ(service.cancels, 2);
    EXPECT_EQ(manager.status()(), AuthStatus::working()) << "the cancelled wait changes nothing";
    queue.advance(1);
    EXPECT_EQ(manager.status()(), AuthStatus::signedIn());
    EXPECT_EQ(manager.lastError()(), std::nullopt);

    // Answered: signed in.
    service.changes.emit({AuthChangeEvent::signedOut, std::nullopt});
    spawn(queue, manager.signInWithGoogle());
    queue.runUntilIdle();
    // No clock advance is needed in this part, since the answer alone ends the wait.
    service.answerBrowser();
    queue.runUntilIdle();
    EXPECT_EQ(manager.status()(), AuthStatus::signedIn());
}

TEST_F(AuthManagerTest, PendingConfirmationOutlastsEventsWithoutASessionAndFailedResends) {
    service.changes.emit({AuthChangeEvent::initialSession, std::nullopt});
    run(manager.signUp("ana@example.com", "pw"));
    ASSERT_EQ(manager.status()(), AuthStatus::pendingEmailConfirmation("ana@example.com"));

    service.changes.emit({AuthChangeEvent::signedOut, std::nullopt});
    EXPECT_EQ(manager.status()(), AuthStatus::pendingEmailConfirmation("ana@example.com"));

    service.doneResult = fail("AuthApiError", 429, "For security purposes, wait 42 seconds.");
    std::optional<bool> resent;
    // The manager and the result are parameters, not captures: a coroutine keeps its parameters in
    // its frame, while captures live in the lambda object, which is gone at the end of this
    // statement.
    spawn(queue, [](AuthManager& m, std::optional<bool>& out) -> Task<> {
        out = co_await m.resendConfirmation("ana@example.com");
    }(manager, resent));
    queue.advance(1);
    // An empty optional would not equal false, so this also proves that the resend finished.
    EXPECT_EQ(resent, false);
    EXPECT_EQ(manager.status()(), AuthStatus::pendingEmailConfirmation("ana@example.com"));
    EXPECT_EQ(manager.lastError()(), "For security purposes, wait 42 seconds.");
    EXPECT_TRUE(
        logs->contains("Auth", LogLevel::error,
                       "resend confirmation failed: For security purposes, wait 42 seconds."));

    // Unlike the signed-out event above, this one carries a session and so ends the pending
    // status.
    service.changes.emit({AuthChangeEvent::signedIn, ScriptedAuth::session()});
    EXPECT_EQ(manager.status()(), AuthStatus::signedIn());
}

}  // namespace
}  // namespace talvo
