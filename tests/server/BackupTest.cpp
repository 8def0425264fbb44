// A copy of the store taken while the server writes: whole, private, and a server runs on it.

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "ServerFixture.h"

namespace talvo::server {
namespace {

class BackupTest : public ServerTest {};

TEST_F(BackupTest, ACopyTakenWhileSignUpsGoOnIsWholeAndServesItsAccounts) {
    for (int i = 0; i < 5; ++i) {
        signUp("before" + std::to_string(i) + "@example.com");
    }
    // Both are atomic because the sign-up thread and the test use them at the same time.
    std::atomic<bool> writing{true};
    std::atomic<int> written{0};
    std::thread signUps([&] {
        // The thread has a client of its own, so its requests do not share a connection with the
        // test's.
        httplib::Client other("127.0.0.1", port);
        for (int i = 0; writing; ++i) {
            auto response =
                other.Post("/auth/v1/signup", {{"apikey", kKey}},
                           json{{"email", "during" + std::to_string(i) + "@example.com"},
                                {"password", "correct horse 42"}}
                               .dump(),
                           "application/json");
            if (response && response->status == 200) {
                ++written;
            }
        }
    });
    // The deadline keeps failing sign-ups from hanging the test: after 30 seconds it goes on and
    // fails at the check of written.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (written < 3 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    const std::string copy = (directory / "copy.sqlite3").string();
    backupDatabase(settings.databasePath, copy);
    // The thread is stopped and joined before the first ASSERT, since an ASSERT returns at once
    // and would destroy a thread that is still joinable.
    writing = false;
    signUps.join();
    ASSERT_GE(written, 3) << "sign-ups stopped succeeding";

    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    // The mask keeps only the permission bits: the owner may read and write, others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
    }
    {
        Database database(copy);
        EXPECT_EQ(text(database.query("PRAGMA integrity_check").at(0).at(0)), "ok");
        const auto users = integer(database.query("SELECT count(*) FROM users").at(0).at(0));
        // Five accounts and at least three more were confirmed before the copy began. If written
        // ends at 7, the copy may hold 8 to 12 users, depending on when it was taken.
        EXPECT_GE(*users, 5 + 3);
        EXPECT_LE(*users, 5 + written);
    }

    // A server started on the copy knows the accounts made before it.
    settings.databasePath = copy;
    restart();
    auto signIn = post("/auth/v1/token?grant_type=password",
                       {{"email", "before4@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(signIn->status, 200) << signIn->body;
}

TEST_F(BackupTest, AMissingStoreOrAnUnwritableFolderIsAnErrorAndLeavesNothing) {
    const std::string copy = (directory / "copy.sqlite3").string();
    // SQLite can create a missing file on opening, hence the check that the failed backup did not
    // leave an empty store behind.
    EXPECT_THROW(backupDatabase((directory / "no-such.sqlite3").string(), copy), StorageError);
    EXPECT_FALSE(std::filesystem::exists(directory / "no-such.sqlite3"));
    EXPECT_FALSE(std::filesystem::exists(copy));
    // Here the source exists and only the target's folder is missing.
    EXPECT_THROW(backupDatabase(settings.databasePath, (directory / "no-folder" / "copy").string()),
                 StorageError);
}

}  // namespace
}  // namespace talvo::server
