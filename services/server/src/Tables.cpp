/*
 * Holds the fixed schema of the user tables and looks tables and columns up by exact name. The
 * list is built once and shared read-only, so a lookup returns a pointer into it, or null for an
 * unknown name.
 */
#include "Tables.h"

#include <algorithm>

namespace talvo::server {

namespace {

using Type = Column::Type;
using Writer = Column::Writer;

// Columns given by name alone take the struct's defaults: text, written by the caller, falling
// back to "". A nullptr fallback is JSON null instead.
std::vector<Table> makeTables() {
    const Column id{"id", Type::uuid, Writer::callerOnInsert, nullptr};
    const Column owner{"user_id", Type::uuid, Writer::callerOnInsert, nullptr};
    const Column updatedAt{"updated_at", Type::timestamp, Writer::service};
    return {
        {"commands",
         {id,
          owner,
          {"name"},
          {"prompt"},
          {"letter"},
          {"sort_order", Type::integer, Writer::caller, nullptr},
          updatedAt}},
        {"vocabulary",
         {id,
          owner,
          {"kind", Type::text, Writer::caller, "word", {"word", "replacement"}},
          {"phrase"},
          {"replacement"},
          {"created_at", Type::timestamp, Writer::service},
          updatedAt}},
    };
}

}  // namespace

// The pointer aims into this table's own vector, so it lasts only as long as the table and its
// columns stay unchanged.
const Column* Table::column(const std::string& wanted) const {
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&](const Column& c) { return c.name == wanted; });
    return found == columns.end() ? nullptr : &*found;
}

std::vector<std::string> Table::columnNames() const {
    std::vector<std::string> names;
    for (const Column& c : columns) {
        names.push_back(c.name);
    }
    return names;
}

std::string Table::columnList() const {
    std::string list;
    for (const Column& c : columns) {
        // The separator goes before every name but the first: "id", then "id, user_id".
        list += (list.empty() ? "" : ", ") + c.name;
    }
    return list;
}

// Built on the first call, which C++ makes safe across threads.
const std::vector<Table>& userTables() {
    static const std::vector<Table> tables = makeTables();
    return tables;
}

const Table* userTable(const std::string& name) {
    for (const Table& table : userTables()) {
        if (table.name == name) {
            return &table;
        }
    }
    return nullptr;
}

}  // namespace talvo::server
