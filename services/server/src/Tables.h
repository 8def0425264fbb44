#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace talvo::server {

// A column of a user's table, as the REST API and the change feed present it.
struct Column {
    enum class Type { uuid, text, integer, timestamp };
    // Who writes it: the caller on any write, the caller only when the row is made (its key and
    // owner), or the service alone (its times).
    enum class Writer { caller, callerOnInsert, service };
    std::string name;
    Type type = Type::text;
    Writer writer = Writer::caller;
    // What a row written without it holds.
    nlohmann::json fallback = "";
    // The values a text column may hold; any when empty.
    std::vector<std::string> allowed;
};

// A table of rows each owned by one user ("user_id"), keyed by "id". Names come only from these
// fixed lists, never from a request.
struct Table {
    std::string name;
    std::vector<Column> columns;

    const Column* column(const std::string& name) const;
    std::vector<std::string> columnNames() const;
    // "a, b, c": every column, for SQL.
    std::string columnList() const;
};

// The user tables: "commands" and "vocabulary".
const std::vector<Table>& userTables();
// The table named `name`; none when there is no such table.
const Table* userTable(const std::string& name);

}  // namespace talvo::server
