/*
 * Checks what the account tab shows for each sign-in state, and follows an export from the fetch
 * through the save dialog and the write to revealing the file. The model runs against fakes of the
 * account, the exporter and the destination, on a queue the tests drive with `runUntilIdle`.
 * Setting `exporter.hold` stops an export between request and answer, so a test can look at or
 * change things in between; `release` and another run of the queue let it finish.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "support/Fakes.h"
#include "support/ServiceFakes.h"
#include "ui/AccountSettingsModel.h"

namespace talvo::testing {
namespace {

const std::string kPath = "/home/ana/Documents/talvo-data-export.json";

// Answers the dialog and the write from its fields and records what it was asked. Assigning a new
// one resets the answers and the records together.
class FakeDestination final : public ExportDestination {
  public:
    // The user's choice in the save dialog; none for Cancel.
    std::optional<std::string> choice = kPath;
    // While set, `write` returns this error and stores nothing.
    std::optional<Error> writeFailure;
    std::vector<std::pair<std::string, std::string>> dialogs;
    std::map<std::string, std::string> files;
    std::vector<std::string> revealed;

    Task<std::optional<std::string>> choosePath(std::string fileName, std::string title) override {
        dialogs.emplace_back(fileName, title);
        co_return choice;
    }
    Expected<Done> write(const std::string& path, const std::string& bytes) override {
        if (writeFailure) {
            return Unexpected<Error>{*writeFailure};
        }
        files[path] = bytes;
        return Done{};
    }
    void reveal(const std::string& path) override { revealed.push_back(path); }
};

class AccountSettingsModelTest : public ::testing::Test {
  protected:
    // The members, the model among them, are built before this body runs, so the model meets the
    // sign-in as a change and not as its starting state.
    AccountSettingsModelTest() { account.signIn(Uuid::random()); }

    const AccountTabContent& content() const { return model->content().get(); }
    // Takes an export to its end, provided the exporter is not holding.
    void exportNow() {
        model->exportData();
        queue.runUntilIdle();
    }

    ManualMainQueue queue;
    FakeAccount account;
    FakeExport exporter;
    FakeDestination destination;
    // Declared last because it is given references to the members above, and so it is destroyed
    // before them.
    std::unique_ptr<AccountSettingsModel> model =
        std::make_unique<AccountSettingsModel>(queue, account, exporter, destination);
};

TEST_F(AccountSettingsModelTest, OnlyASettledSignInShowsTheAccount) {
    const Session withEmail{"token", Uuid::random(), "ana@example.com"};
    const Session withoutEmail{"token", Uuid::random(), std::nullopt};
    const Session emptyEmail{"token", Uuid::random(), ""};
    struct Case {
        AuthStatus status;
        std::optional<Session> session;
        bool signedIn;
        std::string identity;
    };
    const Case cases[] = {
        {AuthStatus::unknown(), std::nullopt, false, ""},
        {AuthStatus::signedOut(), std::nullopt, false, ""},
        // A sign-out in progress, still holding the session.
        {AuthStatus::working(), withEmail, false, ""},
        {AuthStatus::pendingEmailConfirmation("ana@example.com"), std::nullopt, false, ""},
        {AuthStatus::signedIn(), withEmail, true, "ana@example.com"},
        {AuthStatus::signedIn(), withoutEmail, true, "Signed in"},
        {AuthStatus::signedIn(), emptyEmail, true, "Signed in"},
        {AuthStatus::signedIn(), std::nullopt, true, "Signed in"},
    };
    // All rows run on one model without a reset, so each also checks the change from the row
    // before it. Signed in without a session counts as signed in: the status decides, and the
    // session supplies just the name to show.
    for (const Case& c : cases) {
        account.sessionValue = c.session;
        account.statusValue = c.status;
        const std::string where = "status " + std::to_string(static_cast<int>(c.status.kind()));
        EXPECT_EQ(content().signedIn, c.signedIn) << where;
        // The tab's identity is not compared for the other states, so the empty strings in their
        // rows are placeholders.
        if (c.signedIn) {
            EXPECT_EQ(content().identity, c.identity) << where;
        }
    }
}

// A missing part shows as a question mark, so the other one can still be read.
TEST_F(AccountSettingsModelTest, TheVersionNamesVersionAndBuild) {
    EXPECT_EQ(AccountSettingsModel::versionText("1.4", "57"), "1.4 (57)");
    EXPECT_EQ(AccountSettingsModel::versionText(std::nullopt, "57"), "? (57)");
    EXPECT_EQ(AccountSettingsModel::versionText("1.4", std::nullopt), "1.4 (?)");
}

TEST_F(AccountSettingsModelTest, AnExportIsSavedAsReceivedAndItsPathShown) {
    // A zero byte and 0xFF would not survive handling as a C string or as UTF-8 text. The explicit
    // length keeps all 11 bytes; constructing from the pointer alone would stop at the zero, after
    // 6.
    const char raw[] = "{\"a\":\"\0\xff\"}\n";
    const std::string bytes(raw, sizeof raw - 1);
    // Fails once first, so that there is an old message for the next export to clear.
    exporter.answer = Unexpected{DataExportError::notHttp()};
    exportNow();
    ASSERT_TRUE(content().exportError);

    exporter.answer = bytes;
    exporter.hold = true;
    model->exportData();
    // Checked before the queue runs, so the tab must show the export as running as soon as
    // `exportData` returns.
    EXPECT_TRUE(content().exporting);
    EXPECT_EQ(content().exportError, std::nullopt) << "a new export clears the last message";
    queue.runUntilIdle();
    // The queue is idle now with the fetch still held, so an early dialog would have shown up.
    EXPECT_TRUE(destination.dialogs.empty()) << "nothing to save before the answer";

    exporter.release();
    queue.runUntilIdle();
    using Dialog = std::pair<std::string, std::string>;
    EXPECT_EQ(destination.dialogs,
              (std::vector<Dialog>{{"talvo-data-export.json", "Save your Talvo data"}}));
    EXPECT_TRUE(destination.files[kPath] == bytes);
    EXPECT_EQ(destination.revealed, std::vector<std::string>{kPath});
    EXPECT_FALSE(content().exporting);
    EXPECT_EQ(content().exportSaved, "Saved to " + kPath);
    EXPECT_EQ(content().exportError, std::nullopt);
}

TEST_F(AccountSettingsModelTest, EveryFailureEndsTheExportWithItsMessage) {
    struct Case {
        const char* what;
        Expected<std::string, DataExportError> answer;
        std::optional<std::string> choice;
        std::optional<Error> writeFailure;
        std::optional<std::string> message;
    };
    // Cancelling the dialog has no message: the export ends silently, but the line about the
    // earlier save is still cleared.
    const Case cases[] = {
        {"no session", Unexpected{DataExportError::session("Auth session missing!")}, kPath,
         std::nullopt, "Auth session missing!"},
        {"offline", Unexpected{DataExportError::transport("The request timed out.")}, kPath,
         std::nullopt, "The request timed out."},
        {"not HTTP", Unexpected{DataExportError::notHttp()}, kPath, std::nullopt,
         "No response from the server."},
        {"rejected token", Unexpected{DataExportError::http(401)}, kPath, std::nullopt,
         "Export failed (HTTP 401). Try again in a moment."},
        {"dialog cancelled", std::string("{}"), std::nullopt, std::nullopt, std::nullopt},
        {"unwritable file", std::string("{}"), kPath,
         Error{"AtomicFile", 13, "cannot write " + kPath}, "cannot write " + kPath},
    };
    for (const Case& c : cases) {
        // Each starts after a successful export, whose line the failure replaces.
        destination = FakeDestination{};
        exporter.answer = std::string("{}");
        exportNow();
        ASSERT_TRUE(content().exportSaved) << c.what;

        exporter.answer = c.answer;
        destination.choice = c.choice;
        destination.writeFailure = c.writeFailure;
        exportNow();
        EXPECT_FALSE(content().exporting) << c.what;
        EXPECT_EQ(content().exportError, c.message) << c.what;
        EXPECT_EQ(content().exportSaved, std::nullopt) << c.what;
        // The one reveal belongs to the successful export.
        EXPECT_EQ(destination.revealed.size(), 1U) << c.what;
        // A dialog opens only once there is something to save, so the cancelled and unwritable
        // cases reach 2 and the failed fetches stay at 1.
        EXPECT_EQ(destination.dialogs.size(), c.answer ? 2U : 1U) << c.what;
        // A failed export leaves the user signed in, even when the server rejects the token with
        // 401.
        EXPECT_EQ(account.signOuts, 0) << c.what;
        EXPECT_TRUE(content().signedIn) << c.what;
    }
}

TEST_F(AccountSettingsModelTest, OneExportAtATime) {
    exporter.hold = true;
    model->exportData();
    // Comes before the queue has run and finds the first export already marked as running. It must
    // be dropped, so the fetch count stays 1 once the queue is idle.
    model->exportData();
    queue.runUntilIdle();
    EXPECT_EQ(exporter.fetches, 1);
    exporter.release();
    queue.runUntilIdle();
    EXPECT_EQ(destination.files.size(), 1U);
}

TEST_F(AccountSettingsModelTest, ClosingTheTabAbandonsARunningExport) {
    exporter.hold = true;
    model->exportData();
    queue.runUntilIdle();
    // Destroys the model while its export waits inside the exporter, which lives on. The release
    // below must then do no harm and open no dialog.
    model.reset();
    exporter.release();
    queue.runUntilIdle();
    EXPECT_TRUE(destination.dialogs.empty());
}

TEST_F(AccountSettingsModelTest, AnExportIsNeverHandedToTheNextAccount) {
    // The fixture has signed in, so there is a session to take the id from.
    const Uuid first = account.sessionValue.get()->userId;
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool saved;
    };
    // The export belongs to the user id and not to the token: the last case changes the token,
    // keeps the id, and must still save.
    const Case cases[] = {
        {"signed out", [&] { account.sessionValue = std::nullopt; }, false},
        {"another account",
         [&] {
             account.sessionValue = Session{"t2", Uuid::random(), "b@x"};
         },
         false},
        {"the same account's token refreshed",
         [&] {
             account.sessionValue = Session{"t3", first, "user@example.com"};
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the first account back, since the case before may have signed out or switched
        // users.
        account.sessionValue = Session{"token", first, "user@example.com"};
        destination.dialogs.clear();
        destination.files.clear();
        exporter.hold = true;
        model->exportData();
        queue.runUntilIdle();
        c.meanwhile();
        // Read before the answer is released: a change of account takes the export off the tab at
        // once, not when the fetch ends.
        EXPECT_EQ(content().exporting, c.saved) << "no longer shown as running";
        exporter.release();
        queue.runUntilIdle();
        // The answer arrives in all three cases, but after a change of account it must not get as
        // far as the dialog.
        EXPECT_EQ(destination.dialogs.size(), c.saved ? 1U : 0U);
        EXPECT_EQ(destination.files.size(), c.saved ? 1U : 0U);
        EXPECT_FALSE(content().exporting);
    }
}

TEST_F(AccountSettingsModelTest, SignOutEndsTheSessionWithoutAsking) {
    // One call has to be enough: it reaches the account once, and the tab then shows nobody signed
    // in.
    model->signOut();
    queue.runUntilIdle();
    EXPECT_EQ(account.signOuts, 1);
    EXPECT_FALSE(content().signedIn);
}

}  // namespace
}  // namespace talvo::testing
