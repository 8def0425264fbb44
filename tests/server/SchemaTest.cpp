// The store's schema versions: an older store keeps its rows and gains what is new, a later one
// is refused untouched, and a server starting during another's migration runs nothing twice.

#include <thread>

#include "Schema.h"
#include "ServerFixture.h"

namespace talvo::server {
namespace {

class SchemaTest : public ServerTest {
  protected:
    std::int64_t versionOf(const std::string& path) {
        Database database(path);
        return *integer(database.query("PRAGMA user_version").at(0).at(0));
    }
};

TEST_F(SchemaTest, AStoreFromBeforeVersionsKeepsItsRowsAndGainsWhatIsNew) {
    const json session = signUp("ana@example.com");
    const std::string token = session["access_token"];
    const std::string user = session["user"]["id"];
    auto made = client->Post(
        "/rest/v1/commands", {{"apikey", kKey}, {"Authorization", "Bearer " + token}},
        json::array({{{"user_id", user}, {"name", "Email"}}}).dump(), "application/json");
    ASSERT_EQ(made->status, 201) << made->body;
    EXPECT_EQ(versionOf(settings.databasePath), std::int64_t(schemaSteps().size()));
    // The server goes first, so the rewind below has the store to itself.
    server.reset();
    {
        // As stores were before they counted their versions, and before rows had their times.
        Database database(settings.databasePath);
        // 0 is also what SQLite reports for a file whose version was never set, so the store looks
        // unversioned although its tables and rows are there. Migration has to cope with tables
        // that already exist.
        database.execute("ALTER TABLE commands DROP COLUMN updated_at; PRAGMA user_version = 0");
    }

    restart();
    EXPECT_EQ(versionOf(settings.databasePath), std::int64_t(schemaSteps().size()));
    // Signing in with the old password shows that the account survived, not just the row in
    // commands.
    auto signIn = post("/auth/v1/token?grant_type=password",
                       {{"email", "ana@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(signIn->status, 200) << signIn->body;
    auto rows = client->Get("/rest/v1/commands?select=name,updated_at",
                            {{"apikey", kKey}, {"Authorization", "Bearer " + token}});
    ASSERT_EQ(rows->status, 200) << rows->body;
    // The column comes back with an empty string for the old row, not with a made-up time.
    EXPECT_EQ(json::parse(rows->body), json::parse(R"([{"name":"Email","updated_at":""}])"));
}

TEST_F(SchemaTest, AStoreOfALaterVersionIsRefusedUntouched) {
    server.reset();
    Database(settings.databasePath).execute("PRAGMA user_version = 99");
    try {
        // The constructor alone has to refuse; start() is never reached.
        Server later(settings);
        FAIL() << "a store of a later version was opened";
    } catch (const StorageError& error) {
        EXPECT_NE(std::string(error.what()).find("made by a later talvo-server"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(versionOf(settings.databasePath), 99);
}

TEST_F(SchemaTest, AServerStartingDuringAnothersMigrationRunsNothingTwice) {
    const std::string path = (directory / "shared.sqlite3").string();
    std::thread second;
    const std::vector<SchemaStep> steps = {
        [](Database& database) { database.execute("CREATE TABLE runs (step INTEGER)"); },
        [&](Database& database) {
            database.execute("INSERT INTO runs VALUES (2)");
            // The other server starts while this one holds the lock, still migrating.
            if (!second.joinable()) {
                // Started from inside step 2, before version 2 can have been recorded. The
                // joinable() test matters if this step ran again: assigning to a thread that is
                // still joinable ends the process.
                second = std::thread([&] {
                    Database other(path);
                    migrateSchema(other, steps);
                });
            }
        },
    };
    Database first(path);
    migrateSchema(first, steps);
    second.join();
    // Step 2 run twice would leave two rows, and step 1 run twice would fail on a table that
    // exists.
    EXPECT_EQ(integer(first.query("SELECT count(*) FROM runs").at(0).at(0)), 1);
    EXPECT_EQ(versionOf(path), 2);
}

}  // namespace
}  // namespace talvo::server
