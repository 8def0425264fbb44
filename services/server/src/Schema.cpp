#include "Schema.h"

#include <string>

#include "AuthService.h"
#include "BackendService.h"
#include "RestService.h"

namespace talvo::server {

const std::vector<SchemaStep>& schemaSteps() {
    static const std::vector<SchemaStep> steps = {
        &AuthService::migrate,     // 1: users, sessions, refresh tokens, sign-in flows
        &RestService::migrate,     // 2: the user tables, with their rows' times
        &BackendService::migrate,  // 3: usage events
    };
    return steps;
}

void migrateSchema(Database& database, const std::vector<SchemaStep>& steps) {
    database.transaction([&] {
        const auto version = integer(database.query("PRAGMA user_version").at(0).at(0)).value_or(0);
        const auto known = static_cast<std::int64_t>(steps.size());
        if (version > known) {
            throw StorageError("the database is at schema version " + std::to_string(version) +
                                   ", made by a later talvo-server; this one knows up to " +
                                   std::to_string(known),
                               StorageFailure::other);
        }
        for (auto step = version; step < known; ++step) {
            steps[static_cast<std::size_t>(step)](database);
        }
        if (version < known) {
            // A number this code chose, not a value from outside: PRAGMA takes no parameters.
            database.execute("PRAGMA user_version = " + std::to_string(known));
        }
    });
}

}  // namespace talvo::server
