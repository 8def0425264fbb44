// The REST API over the user tables: the query-string filters and selected columns, the Prefer
// header, select, insert (upserts included), update and delete, each kept to the caller's own
// rows. One file on purpose: every request takes the same parse-authorize-execute path, and the
// rule that keeps a user to their own rows is easier to check in one place.
#include "RestService.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <variant>

#include "Routes.h"
#include "Tables.h"
#include "Text.h"

namespace talvo::server {

using nlohmann::json;

namespace {

// Column names can't be bound as SQL parameters, so they are joined into the statement text. This
// exact-name check is what a name from the query string has to pass before that happens.
bool isColumn(const Table& table, const std::string& name) {
    return table.column(name) != nullptr;
}

bool isUuidColumn(const Table& table, const std::string& name) {
    const Column* column = table.column(name);
    return column != nullptr && column->type == Column::Type::uuid;
}

bool isIntegerColumn(const Table& table, const std::string& name) {
    const Column* column = table.column(name);
    return column != nullptr && column->type == Column::Type::integer;
}

// The columns are TEXT and SQLite compares text case-sensitively by default, so an id sent as
// "ABCDEF01-..." has to become "abcdef01-..." to find its row. Forms without hyphens or with
// braces give nullopt.
std::optional<std::string> canonicalUuid(const std::string& text) {
    static const std::regex pattern(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    if (!std::regex_match(text, pattern)) {
        return std::nullopt;
    }
    return lowercase(text);
}

// A quote switches quoting on or off and is itself dropped. Commas and spaces count as text only
// inside quotes: `"a, b", c` gives `a, b` and `c`.
std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            parts.push_back(current);
            current.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c)) || quoted) {
            current += c;
        }
    }
    // The last part has no comma after it, so it is added here. The result therefore has at least
    // one element: an empty text gives one empty string, not an empty list.
    parts.push_back(current);
    return parts;
}

Response badUuid(const std::string& value) {
    return restError(400, "22P02", "invalid input syntax for type uuid: \"" + value + "\"");
}

// For names in the query string (filters, "select", "order"). Keys of a JSON body and names in
// "columns" get unknownKey instead, which has another code.
Response badColumn(const Table& table, const std::string& column) {
    return restError(400, "42703", "column " + table.name + "." + column + " does not exist");
}

Response unknownKey(const Table& table, const std::string& key) {
    return restError(
        400, "PGRST204",
        "Could not find the '" + key + "' column of '" + table.name + "' in the schema cache");
}

// The message is the same for both cases. Only the status tells a missing sign-in (401) from a
// signed-in caller who may not write the row (403).
Response rowDenied(const Table& table, bool signedIn) {
    return restError(signedIn ? 403 : 401, "42501",
                     "new row violates row-level security policy for table \"" + table.name + "\"");
}

// The value a write gives `column`, checked as the database would; the error answer otherwise.
std::variant<SqlValue, Response> columnValue(const Table& table, const Column& column,
                                             const json& value) {
    switch (column.type) {
        case Column::Type::uuid: {
            const std::optional<std::string> uuid =
                value.is_string() ? canonicalUuid(value.get<std::string>()) : std::nullopt;
            // A JSON null ends here too and is refused as the text "null". An insert that wants a
            // generated id must leave the key out.
            if (!uuid) {
                return badUuid(value.is_string() ? value.get<std::string>() : value.dump());
            }
            return SqlValue(*uuid);
        }
        case Column::Type::integer:
            if (value.is_null()) {
                return SqlValue(nullptr);
            }
            // JSON numbers with a fraction part, such as 1.0, and digits in a string, such as "1",
            // are refused, not converted.
            if (!value.is_number_integer()) {
                return restError(400, "22P02",
                                 "invalid input syntax for type integer: " + value.dump());
            }
            return SqlValue(static_cast<std::int64_t>(value.get<long long>()));
        case Column::Type::text:
        // Both of these are stored as text and share the string checks after the switch. A
        // timestamp's format is not examined.
        case Column::Type::timestamp:
            break;
    }
    if (!value.is_string()) {
        return restError(400, value.is_null() ? "23502" : "22P02",
                         "null value in column \"" + column.name + "\" of relation \"" +
                             table.name + "\" violates not-null constraint");
    }
    const std::string text = value.get<std::string>();
    // An empty list of allowed values means that the column takes any string. The constraint name
    // in the answer is put together from table and column, as in "vocabulary_kind_check".
    if (!column.allowed.empty() &&
        std::find(column.allowed.begin(), column.allowed.end(), text) == column.allowed.end()) {
        return restError(400, "23514",
                         "new row for relation \"" + table.name +
                             "\" violates check constraint \"" + table.name + "_" + column.name +
                             "_check\"");
    }
    return SqlValue(text);
}

// Pairs row[i] with columns[i], so the row must come from a query that listed the same columns in
// the same order. A column named twice ends up as one key, since the object holds each key once.
json rowJson(const SqlRow& row, const std::vector<std::string>& columns) {
    json object = json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::visit(
            [&](const auto& value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>) {
                    object[columns[i]] = nullptr;
                } else {
                    object[columns[i]] = value;
                }
            },
            row[i]);
    }
    return object;
}

// Filters of a query, as a WHERE clause over bound parameters.
struct Filter {
    // Each clause starts with " AND ", so this text can only follow a condition that is already
    // there: `name=eq.a` gives " AND name = ?", placed after "WHERE user_id = ?".
    std::string sql;
    // In the order of the "?" marks in sql. A statement with marks before the filters must put
    // their values in front of these.
    std::vector<SqlValue> parameters;
    // True once a filter was read. update and remove refuse a request without one, since it would
    // touch all of the caller's rows.
    bool any = false;
    // When set, parsing stopped midway and sql and parameters may be incomplete, so callers check
    // this before using them.
    std::optional<Response> error;
};

// Reads each query parameter that isn't reserved as column=operator.value and joins the clauses
// with AND. Names are checked against the table and operators come from a fixed list, so the only
// free text from the request is in the bound values.
Filter parseFilters(const Request& request, const Table& table) {
    // These parameters steer the request and are not filters. Without this list, "limit=5" would
    // be refused as an unknown column.
    static const std::vector<std::string> reserved = {"select",      "order",   "limit", "offset",
                                                      "on_conflict", "columns", "apikey"};
    Filter filter;
    for (const auto& parameter : request.query) {
        // Named, not bound: lambdas below capture it, which clang 14 refuses for a binding.
        const std::string& column = parameter.first;
        const std::string& expression = parameter.second;
        if (std::find(reserved.begin(), reserved.end(), column) != reserved.end()) {
            continue;
        }
        if (!isColumn(table, column)) {
            filter.error = badColumn(table, column);
            return filter;
        }
        // Only the first dot separates, so `eq.a.b` compares with "a.b". Without a dot the whole
        // expression is the operator and the value is empty.
        const std::size_t dot = expression.find('.');
        const std::string op = expression.substr(0, dot);
        const std::string value = dot == std::string::npos ? "" : expression.substr(dot + 1);
        // Turns the text of a filter value into the column's type, so that integers are compared
        // as numbers and uuids in their lowercase form. On bad input it sets filter.error, and the
        // caller must return at once.
        auto bind = [&](const std::string& raw) -> std::optional<SqlValue> {
            if (isUuidColumn(table, column)) {
                auto uuid = canonicalUuid(raw);
                if (!uuid) {
                    filter.error = badUuid(raw);
                    return std::nullopt;
                }
                return SqlValue(*uuid);
            }
            if (isIntegerColumn(table, column)) {
                try {
                    std::size_t used = 0;
                    const long long number = std::stoll(raw, &used);
                    // stoll stops at the first character it can't use: "12abc" gives 12 with used
                    // = 2, which differs from the size 5 and is refused. Empty text and numbers
                    // out of range throw, and fall through to the same error.
                    if (used == raw.size()) {
                        return SqlValue(static_cast<std::int64_t>(number));
                    }
                } catch (const std::exception&) {
                }
                filter.error = restError(400, "22P02",
                                         "invalid input syntax for type integer: \"" + raw + "\"");
                return std::nullopt;
            }
            return SqlValue(raw);
        };
        static const std::map<std::string, std::string> comparisons = {
            {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
        std::string clause;
        if (auto comparison = comparisons.find(op); comparison != comparisons.end()) {
            auto bound = bind(value);
            if (!bound) {
                return filter;
            }
            // As usual in SQL, a comparison with NULL is not true, so `sort_order=neq.3` also
            // leaves out rows whose sort_order is NULL.
            clause = column + " " + comparison->second + " ?";
            filter.parameters.push_back(*bound);
        } else if (op == "in" && value.size() >= 2 && value.front() == '(' && value.back() == ')') {
            std::string placeholders;
            // The size check above ensures that the two parentheses are separate characters, so
            // the length here can't go below zero. `in.()` still yields one empty item: a text
            // column is compared with "", while a uuid or integer column answers 400.
            for (const std::string& item : splitComma(value.substr(1, value.size() - 2))) {
                auto bound = bind(item);
                if (!bound) {
                    return filter;
                }
                placeholders += placeholders.empty() ? "?" : ", ?";
                filter.parameters.push_back(*bound);
            }
            clause = column + " IN (" + placeholders + ")";
        } else if (op == "is" && (value == "null" || value == "true" || value == "false")) {
            // These operands are written out as fixed SQL and add no "?", so nothing goes into
            // parameters.
            clause = column + (value == "null" ? " IS NULL" : value == "true" ? " = 1" : " = 0");
        } else {
            filter.error =
                restError(400, "PGRST100", "\"failed to parse filter (" + expression + ")\"");
            return filter;
        }
        filter.sql += " AND " + clause;
        filter.any = true;
    }
    return filter;
}

// `return=representation, resolution=merge-duplicates` becomes two entries, the space having been
// dropped by splitComma. Items without "=" are ignored, and a repeated name keeps its last value.
std::map<std::string, std::string> preferences(const Request& request) {
    std::map<std::string, std::string> prefer;
    for (const std::string& item : splitComma(request.header("prefer"))) {
        const std::size_t equals = item.find('=');
        if (equals != std::string::npos) {
            prefer[item.substr(0, equals)] = item.substr(equals + 1);
        }
    }
    return prefer;
}

}  // namespace

// The error answers of the handlers below all come from here, directly or through the small
// helpers above, so they share one content type and the same four fields.
Response restError(int status, const std::string& code, const std::string& message,
                   const json& details, const json& hint) {
    return Response{
        status, "application/json",
        errorBody({{"code", code}, {"details", details}, {"hint", hint}, {"message", message}})};
}

RestService::RestService(Database& database, const AuthService& auth)
    : database_(database), auth_(auth) {}

// Can be run again on a database that already has the tables: the creations are conditional and
// the added column is looked for first. A new table already has updated_at, so the ALTER below is
// then skipped.
void RestService::migrate(Database& database) {
    database.execute(R"(
        CREATE TABLE IF NOT EXISTS commands (
            id TEXT PRIMARY KEY,
            user_id TEXT NOT NULL,
            name TEXT NOT NULL DEFAULT '',
            prompt TEXT NOT NULL DEFAULT '',
            letter TEXT NOT NULL DEFAULT '',
            sort_order INTEGER,
            updated_at TEXT NOT NULL DEFAULT '');
        CREATE INDEX IF NOT EXISTS commands_owner ON commands(user_id, sort_order);
        CREATE TABLE IF NOT EXISTS vocabulary (
            id TEXT PRIMARY KEY,
            user_id TEXT NOT NULL,
            kind TEXT NOT NULL DEFAULT 'word' CHECK (kind IN ('word', 'replacement')),
            phrase TEXT NOT NULL DEFAULT '',
            replacement TEXT NOT NULL DEFAULT '',
            created_at TEXT NOT NULL DEFAULT '',
            updated_at TEXT NOT NULL DEFAULT '');
        CREATE INDEX IF NOT EXISTS vocabulary_owner ON vocabulary(user_id, created_at);
    )");
    // Databases made before rows carried their time.
    if (database.query("SELECT 1 FROM pragma_table_info('commands') WHERE name = 'updated_at'")
            .empty()) {
        // SQLite adds a NOT NULL column only with a default that isn't NULL. Rows from before read
        // as '' until their next write.
        database.execute("ALTER TABLE commands ADD COLUMN updated_at TEXT NOT NULL DEFAULT ''");
    }
}

std::string RestService::stamp() {
    // Microseconds, as Postgres keeps them, and never the same twice: a row written twice
    // within one clock tick still reads as changed.
    const long long micros = std::max(auth_.now() * 1'000'000, lastStamp_ + 1);
    // With the clock at 100 seconds, the first call gives 100000000 and a second one in the same
    // second 100000001. If the clock steps back, the values go on counting up from the last one.
    lastStamp_ = micros;
    const std::string seconds = rfc3339(micros / 1'000'000);  // "...T10:00:02Z"
    // ".000001+00:00" takes 13 characters and the terminator one more, so 16 is enough. The
    // remainder has at most six digits.
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld+00:00", micros % 1'000'000);
    // Cuts the final "Z" and puts fraction and offset in its place: "...T10:00:02.000001+00:00".
    // The fraction is padded to a fixed width, so comparing two stamps as text also puts them in
    // time order.
    return seconds.substr(0, seconds.size() - 1) + fraction;
}

void RestService::addRoutes(RouteTable& routes) {
    // One route for every table and method: PostgREST's own answers tell them apart. The bearer
    // token is optional here (an anonymous caller sees no rows), so it is read by the handler.
    routes.add({"*", "/rest/v1/*", Access::apiKey, ErrorShape::rest,
                [this](const Request& request, const Caller*) { return handle(request); }});
}

// Checks the table, then the schema, then the token, and only then picks the handler by method. An
// unknown table therefore answers 404 even with an expired token.
Response RestService::handle(const Request& request) {
    const std::string prefix = "/rest/v1/";
    // Relies on the route pattern: a path shorter than the prefix would make substr throw. All
    // that follows the prefix is the name, further slashes included.
    const std::string name = request.path.substr(prefix.size());
    const Table* found = userTable(name);
    if (found == nullptr) {
        return restError(404, "PGRST205",
                         "Could not find the table 'public." + name + "' in the schema cache");
    }
    const Table& table = *found;
    // HEAD takes the same path as GET, and both name their schema in "Accept-Profile". The other
    // methods use "Content-Profile".
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const std::string profile = request.header(reading ? "accept-profile" : "content-profile");
    if (!profile.empty() && profile != "public") {
        return restError(406, "PGRST106", "The schema must be one of the following: public");
    }

    std::optional<Caller> caller;
    const std::string authorization = request.header("authorization");
    // A JWT has three parts joined by two dots. Any other bearer value is not checked here and
    // leaves the caller empty, so the request goes on as an anonymous one.
    const bool bearerJwt = authorization.rfind("Bearer ", 0) == 0 &&
                           std::count(authorization.begin(), authorization.end(), '.') == 2;
    if (bearerJwt) {
        caller = auth_.authenticate(request);
        // A token that was sent but failed is refused, not treated as anonymous. Otherwise a
        // client with an expired token would get an empty list and could take its rows for
        // deleted.
        if (!caller) {
            const bool expired = auth_.rejection(request) == "expired";
            Response refused = restError(401, expired ? "PGRST303" : "PGRST301",
                                         expired ? "JWT expired" : "JWSError JWSInvalidSignature");
            refused.headers.emplace_back(
                "WWW-Authenticate",
                std::string("Bearer error=\"invalid_token\", error_description=\"") +
                    (expired ? "JWT expired" : "JWSError JWSInvalidSignature") + "\"");
            return refused;
        }
    }
    if (reading) {
        return select(request, table, caller);
    }
    if (request.method == "POST") {
        return insert(request, table, caller);
    }
    if (request.method == "DELETE") {
        return remove(request, table, caller);
    }
    if (request.method == "PATCH") {
        return update(request, table, caller);
    }
    return restError(405, "PGRST117", "Unsupported HTTP method: " + request.method);
}

namespace {

// The columns named by "select" ("*" when absent), or the error answer for an unknown one.
std::variant<std::vector<std::string>, Response> selectedColumns(const Request& request,
                                                                 const Table& table) {
    std::vector<std::string> columns;
    const std::string selection =
        request.query.count("select") ? request.queryValue("select") : "*";
    for (const std::string& column : splitComma(selection)) {
        if (column == "*") {
            // "*" is expanded where it stands, so it can be mixed with names. `id,*` lists id
            // twice in the query, and rowJson folds it into one key.
            const std::vector<std::string> all = table.columnNames();
            columns.insert(columns.end(), all.begin(), all.end());
        } else if (!isColumn(table, column)) {
            return badColumn(table, column);
        } else {
            columns.push_back(column);
        }
    }
    return columns;
}

}  // namespace

// Columns, filters, order and page are all checked before the caller is looked at, so a malformed
// request gets the same error with or without a sign-in.
Response RestService::select(const Request& request, const Table& table,
                             const std::optional<Caller>& caller) {
    auto selected = selectedColumns(request, table);
    if (auto* error = std::get_if<Response>(&selected)) {
        return *error;
    }
    const std::vector<std::string> columns = std::get<0>(std::move(selected));
    Filter filter = parseFilters(request, table);
    if (filter.error) {
        return *filter.error;
    }
    std::string order;
    if (request.query.count("order")) {
        // Builds one sort term per item, the first being the most significant:
        // `sort_order.asc,name.desc` becomes " ORDER BY sort_order ASC NULLS LAST, name DESC NULLS
        // FIRST".
        for (const std::string& term : splitComma(request.queryValue("order"))) {
            std::vector<std::string> parts;
            std::size_t at = 0;
            // The "<=" lets an empty rest count as a part. An empty term thus still has a parts[0]
            // to check, and "name." yields "name" and "", the second of which is refused below.
            while (at <= term.size()) {
                const std::size_t dot = term.find('.', at);
                parts.push_back(
                    term.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
                if (dot == std::string::npos) {
                    break;
                }
                at = dot + 1;
            }
            if (!isColumn(table, parts[0])) {
                return badColumn(table, parts[0]);
            }
            std::string direction = "ASC";
            std::string nulls;
            // Modifiers may come in either order, and the last of each kind wins.
            for (std::size_t i = 1; i < parts.size(); ++i) {
                if (parts[i] == "asc" || parts[i] == "desc") {
                    direction = parts[i] == "asc" ? "ASC" : "DESC";
                } else if (parts[i] == "nullsfirst" || parts[i] == "nullslast") {
                    nulls = parts[i] == "nullsfirst" ? " NULLS FIRST" : " NULLS LAST";
                } else {
                    return restError(400, "PGRST100", "\"failed to parse order (" + term + ")\"");
                }
            }
            // Postgres puts NULLs last when ascending and first when descending.
            if (nulls.empty()) {
                nulls = direction == "ASC" ? " NULLS LAST" : " NULLS FIRST";
            }
            order += (order.empty() ? " ORDER BY " : ", ") + parts[0] + " " + direction + nulls;
        }
    }
    // A page of the rows: as many as "limit" says, after the first "offset".
    std::vector<SqlValue> page;
    // The order matters: limit is pushed before offset, so further down page.front() is the limit
    // and page.back() the offset. With only one of them given, both calls return that one element,
    // and the query.count checks decide which role it has.
    for (const char* name : {"limit", "offset"}) {
        if (!request.query.count(name)) {
            continue;
        }
        const std::string raw = request.queryValue(name);
        // At most nine digits keep stoll from overflowing. Signs are refused, so a caller can't
        // send the -1 that stands for "no limit" below.
        const bool digits = !raw.empty() && raw.size() <= 9 &&
                            std::all_of(raw.begin(), raw.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!digits) {
            return restError(400, "PGRST103", "\"" + raw + "\" is not a valid " + name);
        }
        page.push_back(static_cast<std::int64_t>(std::stoll(raw)));
    }
    // Someone who isn't signed in owns no rows, so the answer is an empty list with status 200,
    // and the database isn't asked.
    if (!caller) {
        return Response{200, "application/json; charset=utf-8", "[]", {{"Content-Range", "*/*"}}};
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + columns[i];
    }
    // The owner condition comes first and the filters are joined to it by AND, so they can only
    // narrow the caller's own rows. The values must be bound in the same order: user id, filters,
    // limit, offset.
    sql += " FROM " + table.name + " WHERE user_id = ?" + filter.sql + order;
    std::vector<SqlValue> parameters = {caller->userId};
    parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
    if (request.query.count("limit") || request.query.count("offset")) {
        // SQLite takes an offset only after a limit; -1 is none.
        sql += " LIMIT ? OFFSET ?";
        parameters.push_back(request.query.count("limit") ? page.front()
                                                          : SqlValue(std::int64_t{-1}));
        parameters.push_back(request.query.count("offset") ? page.back()
                                                           : SqlValue(std::int64_t{0}));
    }
    const auto rows = database_.query(sql, parameters);
    json array = json::array();
    for (const SqlRow& row : rows) {
        array.push_back(rowJson(row, columns));
    }
    // The check for no rows is needed because size() is unsigned: 0 - 1 would wrap round to a huge
    // number.
    const std::string range = rows.empty() ? "*/*" : "0-" + std::to_string(rows.size() - 1) + "/*";
    return Response{
        200, "application/json; charset=utf-8", array.dump(), {{"Content-Range", range}}};
}

// Works in three stages: check the whole request and build complete rows, write them in one
// transaction, then tell the listener. A fault in the last row of a batch therefore leaves nothing
// written and nothing announced.
Response RestService::insert(const Request& request, const Table& table,
                             const std::optional<Caller>& caller) {
    const std::string contentType = request.header("content-type");
    // Compares only the start, so "application/json; charset=utf-8" passes as well.
    if (contentType.rfind("application/json", 0) != 0) {
        return restError(415, "PGRST107",
                         "None of these media types are available: " + contentType);
    }
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which the
    // next check catches.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !(body.is_array() || body.is_object())) {
        return restError(400, "PGRST102", "Empty or invalid json");
    }
    if (body.is_object()) {
        // A single object becomes an array of one, so the code below handles just one shape.
        body = json::array({body});
    }
    const auto prefer = preferences(request);
    // Decides what happens to an id that already exists: "ignore-duplicates" skips the row,
    // "merge-duplicates" updates it, and anything else, including no preference, ends in 409.
    const std::string resolution = prefer.count("resolution") ? prefer.at("resolution") : "";
    const bool representation = prefer.count("return") && prefer.at("return") == "representation";
    const std::string conflict = request.queryValue("on_conflict");
    if (!conflict.empty() && conflict != "id") {
        return restError(400, "42P10",
                         "there is no unique or exclusion constraint matching the ON CONFLICT "
                         "target");
    }
    std::optional<std::vector<std::string>> allowed;
    if (request.query.count("columns")) {
        // Once given, this list limits which keys of the body count: others are skipped further
        // down, even those the table doesn't have. The names in the list itself must exist.
        allowed = splitComma(request.queryValue("columns"));
        for (const std::string& column : *allowed) {
            if (!isColumn(table, column)) {
                return unknownKey(table, column);
            }
        }
    }
    if (!caller) {
        return rowDenied(table, false);
    }

    // Where a row (every column, in the table's order) holds its owner and its key.
    const std::size_t owner = std::size_t(table.column("user_id") - table.columns.data());
    // Subtracting the start of the array turns the column's address into its index. This works
    // only as long as column() returns a pointer into table.columns, and the table must have both
    // columns.
    const std::size_t key = std::size_t(table.column("id") - table.columns.data());
    // Validate every row first: the batch is all or nothing. A row holds every column, in the
    // table's order, as it will be stored.
    std::vector<std::vector<SqlValue>> rows;
    for (const json& item : body) {
        if (!item.is_object()) {
            return restError(400, "PGRST102", "All object keys must match");
        }
        std::vector<SqlValue> row;
        for (const Column& column : table.columns) {
            // Starts from the defaults, so keys that the body leaves out still have a value. The
            // owner is preset to the caller, and a fallback has to be null or a string, because
            // get<std::string> throws on other types.
            row.push_back(column.name == "user_id" ? SqlValue(caller->userId)
                          : column.fallback.is_null()
                              ? SqlValue(nullptr)
                              : SqlValue(column.fallback.get<std::string>()));
        }
        // Inside this loop, key is the name from the body and hides the index of the same name.
        // After the loop, row[key] means the id column again.
        for (const auto& [key, value] : item.items()) {
            if (allowed && std::find(allowed->begin(), allowed->end(), key) == allowed->end()) {
                continue;
            }
            const Column* column = table.column(key);
            if (column == nullptr) {
                return unknownKey(table, key);
            }
            if (column->writer == Column::Writer::service) {
                continue;  // set by the service on every write
            }
            auto checked = columnValue(table, *column, value);
            if (auto* error = std::get_if<Response>(&checked)) {
                return *error;
            }
            row[std::size_t(column - table.columns.data())] = std::get<SqlValue>(checked);
        }
        // Checked after the body was applied, since the body may have replaced the preset owner.
        // Sending one's own id is accepted, another user's is refused.
        if (row[owner] != SqlValue(caller->userId)) {
            return rowDenied(table, true);
        }
        if (std::holds_alternative<std::nullptr_t>(row[key])) {
            row[key] = randomUuid();
        }
        rows.push_back(std::move(row));
    }

    // What the transaction hands back: whether at least one row was new, and the changes in batch
    // order, which serve both the listener and the answer.
    struct Outcome {
        bool inserted = false;
        std::vector<RowChange> changes;
    };
    // Ends the transaction (rolling the whole batch back) with an error answer.
    struct Rejected {
        Response response;
    };
    // The column list, names and the values in row must all follow the table's column order,
    // because they are matched by position alone.
    const std::string selectAll = "SELECT " + table.columnList() + " FROM " + table.name;
    const std::vector<std::string> names = table.columnNames();
    std::string placeholders;
    std::string callerAssignments;
    for (const Column& column : table.columns) {
        placeholders += placeholders.empty() ? "?" : ", ?";
        if (column.writer == Column::Writer::caller) {
            // The trailing comma is intended: "updated_at = ?" follows in the UPDATE. That also
            // keeps the statement valid for a table in which callers can write no column.
            callerAssignments += column.name + " = ?, ";
        }
    }
    Outcome outcome;
    try {
        outcome = database_.transaction([&]() -> Outcome {
            Outcome result;
            // A copy, because the stamps are written into it.
            for (std::vector<SqlValue> row : rows) {
                // Taken per row, so the rows of one batch have different, rising times.
                const std::string now = stamp();
                std::vector<SqlValue> assigned;
                for (std::size_t i = 0; i < table.columns.size(); ++i) {
                    const Column& column = table.columns[i];
                    if (column.writer == Column::Writer::service) {
                        row[i] = now;  // made and changed now
                    } else if (column.writer == Column::Writer::caller) {
                        // Collected in the table's order, the same in which callerAssignments
                        // lists its "?" marks.
                        assigned.push_back(row[i]);
                    }
                }
                const SqlValue id = row[key];
                // Searches by id alone, not by owner, so an id held by another user is found here
                // and does not fail later on the primary key. Rows written earlier in the batch
                // are seen too: a repeated id is merged or refused like any other duplicate.
                const auto existing = database_.query(selectAll + " WHERE id = ?", {id});
                if (!existing.empty()) {
                    if (resolution == "ignore-duplicates") {
                        // A skipped row adds no change, so it is missing from the listener's news
                        // and from the returned rows.
                        continue;
                    }
                    if (resolution != "merge-duplicates") {
                        // Thrown, not returned: a normal return from the lambda would let the
                        // transaction keep the rows already written.
                        throw Rejected{restError(
                            409, "23505",
                            "duplicate key value violates unique constraint "
                            "\"" +
                                table.name + "_pkey\"",
                            "Key (id)=(" + *talvo::server::text(id) + ") already exists.")};
                    }
                    if (text(existing[0][owner]) != caller->userId) {
                        throw Rejected{rowDenied(table, true)};
                    }
                    // Its owner, key and first time stay; what the caller writes and the time
                    // of this change are new.
                    assigned.push_back(now);
                    assigned.push_back(id);
                    // The values must match the statement below from left to right: the caller's
                    // columns, the time, the id, the owner.
                    assigned.push_back(caller->userId);
                    database_.query("UPDATE " + table.name + " SET " + callerAssignments +
                                        "updated_at = ? WHERE id = ? AND user_id = ?",
                                    assigned);
                    // Read back from the table because row isn't what is stored now: it has fresh
                    // stamps in all the service's columns, while the update changes only
                    // updated_at of those.
                    const json record =
                        rowJson(database_.query(selectAll + " WHERE id = ?", {id}).at(0), names);
                    result.changes.push_back(
                        {"UPDATE", record, {{"id", record["id"]}}, caller->userId, record});
                    continue;
                }
                database_.query("INSERT INTO " + table.name + " (" + table.columnList() +
                                    ") VALUES (" + placeholders + ")",
                                row);
                // No need to read it back: row holds each column exactly as it was bound, stamps
                // included.
                const json record = rowJson(row, names);
                result.inserted = true;
                result.changes.push_back({"INSERT", record, nullptr, caller->userId, record});
            }
            return result;
        });
    } catch (const Rejected& rejected) {
        return rejected.response;
    }
    // The entries made in the transaction leave the table name out, so it has to be filled in
    // before the listener sees them.
    for (RowChange& change : outcome.changes) {
        change.table = table.name;
    }
    // Called after the transaction has returned, so a listener doesn't hear of rows that were
    // rolled back. With no listener set, this is skipped.
    if (listener_) {
        for (const RowChange& change : outcome.changes) {
            listener_(change);
        }
    }
    // 201 if a row was new or no resolution was asked for. An upsert that only merged or skipped
    // gives 200.
    const int status = outcome.inserted || resolution.empty() ? 201 : 200;
    if (!representation) {
        return Response{status, "application/json", "", {{"Content-Range", "*/*"}}};
    }
    json written = json::array();
    for (const RowChange& change : outcome.changes) {
        written.push_back(change.record);
    }
    return Response{status, "application/json; charset=utf-8", written.dump()};
}

// Checks headers, body, columns and filters before it looks at the caller. It first finds the
// matching ids, then updates and reads back row by row, so each row gets its own stamp and its own
// change.
Response RestService::update(const Request& request, const Table& table,
                             const std::optional<Caller>& caller) {
    if (request.header("content-type").rfind("application/json", 0) != 0) {
        return restError(
            415, "PGRST107",
            "None of these media types are available: " + request.header("content-type"));
    }
    const json body = json::parse(request.body, nullptr, false);
    // Covers failed parsing as well, since a discarded value is not an object. Unlike insert, an
    // array is refused.
    if (!body.is_object()) {
        return restError(400, "PGRST102", "Empty or invalid json");
    }
    auto selected = selectedColumns(request, table);
    if (auto* error = std::get_if<Response>(&selected)) {
        return *error;
    }
    const std::vector<std::string> columns = std::get<0>(std::move(selected));
    Filter filter = parseFilters(request, table);
    if (filter.error) {
        return *filter.error;
    }
    if (!filter.any) {
        return restError(400, "21000", "UPDATE requires a WHERE clause");
    }
    // Same trailing comma as in insert. With the body {} this stays empty and the matched rows
    // just get a new updated_at.
    std::string assignments;
    std::vector<SqlValue> values;
    for (const auto& [key, value] : body.items()) {
        const Column* column = table.column(key);
        if (column == nullptr) {
            return unknownKey(table, key);
        }
        if (column->writer == Column::Writer::service) {
            continue;  // the service's own
        }
        // What is left here is written neither by the service nor by callers after creation, so
        // even sending the value already stored is refused.
        if (column->writer != Column::Writer::caller) {
            return rowDenied(table, true);
        }
        auto checked = columnValue(table, *column, value);
        if (auto* error = std::get_if<Response>(&checked)) {
            return *error;
        }
        values.push_back(std::get<SqlValue>(checked));
        // The key can be joined into the SQL because it was found among the table's columns above.
        // Values and "?" marks grow together, one pair per key.
        assignments += key + " = ?, ";
    }
    const auto prefer = preferences(request);
    const bool representation = prefer.count("return") && prefer.at("return") == "representation";
    std::vector<RowChange> changes;
    json written = json::array();
    // Without a caller no row matches: the answer is then 204, or [] if the rows were asked for.
    if (caller) {
        std::vector<SqlValue> parameters = {caller->userId};
        parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
        const std::string selectAll = "SELECT " + table.columnList() + " FROM " + table.name;
        database_.transaction([&] {
            // The ids are fixed before anything is written, because an update can change what the
            // filter tests. With `name=eq.a` and the body {"name":"b"}, a row no longer matches
            // once it is updated and couldn't be read back by the filter.
            const auto matched = database_.query(
                "SELECT id FROM " + table.name + " WHERE user_id = ?" + filter.sql, parameters);
            for (const SqlRow& match : matched) {
                std::vector<SqlValue> bound = values;
                bound.push_back(stamp());
                bound.push_back(match[0]);
                // The id alone is enough here: it comes from the select above, which was limited
                // to the caller's rows, in the same transaction.
                database_.query(
                    "UPDATE " + table.name + " SET " + assignments + "updated_at = ? WHERE id = ?",
                    bound);
                const auto after = database_.query(selectAll + " WHERE id = ?", {match[0]});
                const json record = rowJson(after.at(0), table.columnNames());
                changes.push_back(
                    {"UPDATE", record, {{"id", record["id"]}}, caller->userId, record, table.name});
                json shown = json::object();
                for (const std::string& column : columns) {
                    // "select" shapes only the answer. The change for the listener carries the
                    // full record.
                    shown[column] = record[column];
                }
                written.push_back(std::move(shown));
            }
        });
    }
    // As in insert, news goes out only once the transaction is over.
    if (listener_) {
        for (const RowChange& change : changes) {
            listener_(change);
        }
    }
    if (!representation) {
        return Response{204, "application/json", ""};
    }
    return Response{200, "application/json; charset=utf-8", written.dump()};
}

// Reads the rows and deletes them in one transaction, then announces each. A missing or bad filter
// is an error even for an anonymous caller, who otherwise gets the same 204 as a signed-in one.
Response RestService::remove(const Request& request, const Table& table,
                             const std::optional<Caller>& caller) {
    Filter filter = parseFilters(request, table);
    if (filter.error) {
        return *filter.error;
    }
    if (!filter.any) {
        return restError(400, "21000", "DELETE requires a WHERE clause");
    }
    if (!caller) {
        return Response{204, "application/json", ""};
    }
    std::vector<SqlValue> parameters = {caller->userId};
    parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
    std::vector<RowChange> changes;
    database_.transaction([&] {
        // Has to run before the DELETE, as the contents are gone afterwards. Both statements use
        // the same condition and values, so the rows announced are the rows deleted.
        const auto doomed = database_.query("SELECT " + table.columnList() + " FROM " + table.name +
                                                " WHERE user_id = ?" + filter.sql,
                                            parameters);
        database_.query("DELETE FROM " + table.name + " WHERE user_id = ?" + filter.sql,
                        parameters);
        for (const SqlRow& row : doomed) {
            const json record = rowJson(row, table.columnNames());
            // There is no new record, hence the null. The old row still travels as the full record
            // next to its id, so a listener can see what the row held.
            changes.push_back(
                {"DELETE", nullptr, {{"id", record["id"]}}, caller->userId, record, table.name});
        }
    });
    if (listener_) {
        for (const RowChange& change : changes) {
            listener_(change);
        }
    }
    return Response{204, "application/json", ""};
}

}  // namespace talvo::server
