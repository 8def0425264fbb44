#pragma once

#include <functional>
#include <vector>

#include "Database.h"

namespace talvo::server {

// One step of the schema: it takes a store from the version before it to its own.
using SchemaStep = std::function<void(Database&)>;

// The server's schema, step by step; a new step goes at the end, and none is ever changed once
// released, since stores out there have run it.
const std::vector<SchemaStep>& schemaSteps();

// Runs the steps a store has not had, in order, in one transaction that holds the database's
// write lock: a second server starting at the same moment waits, then finds nothing to do. A
// store made before its steps were counted (version 0) has them all run: the early ones create
// only what is missing, so its rows stay. Throws when the store is of a later version than
// these steps know, since this server would misread it.
void migrateSchema(Database& database, const std::vector<SchemaStep>& steps = schemaSteps());

}  // namespace talvo::server
