// The REST API over the commands table: the query-string filters and selected columns, the
// Prefer header, select, insert (upserts included), update and delete, each kept to the caller's
// own rows. One file on purpose: every request takes the same parse-authorize-execute path, and
// the rule that keeps a user to their own rows is easier to check in one place.
#include "RestService.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <variant>

#include "Text.h"

namespace talvo::server {

using nlohmann::json;

namespace {

const std::string kTable = "commands";
// The order must match the column list of kSelectAll, because rowJson pairs names and values by
// position. It is also the allow-list for names that get pasted into SQL.
const std::vector<std::string> kColumns = {"id",     "user_id",    "name",      "prompt",
                                           "letter", "sort_order", "updated_at"};
const std::string kSelectAll =
    "SELECT id, user_id, name, prompt, letter, sort_order, updated_at FROM commands";
// The columns a write may set; the others are the service's.
const std::vector<std::string> kWritable = {"name", "prompt", "letter", "sort_order"};

// Column names can't be bound as parameters, so filters, select, order and update keys must pass
// this exact, case-sensitive test before they become SQL text.
bool isColumn(const std::string& name) {
    return std::find(kColumns.begin(), kColumns.end(), name) != kColumns.end();
}

bool isUuidColumn(const std::string& name) {
    return name == "id" || name == "user_id";
}

// Ids are stored as TEXT and compared character by character, so ids from request bodies and
// filters alike go through this lowercasing; otherwise an id sent in capitals would miss its row.
// Text not in the 8-4-4-4-12 form gives nullopt.
std::optional<std::string> canonicalUuid(const std::string& text) {
    static const std::regex pattern(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    if (!std::regex_match(text, pattern)) {
        return std::nullopt;
    }
    return lowercase(text);
}

// Splits at commas outside double quotes, and drops the quotes and the unquoted whitespace: a,
// "b,c" ,d gives three parts, a then b,c then d. Empty text gives one empty part, not an empty
// list, so callers can rely on at least one element.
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
    parts.push_back(current);
    return parts;
}

Response badColumn(const std::string& column) {
    return restError(400, "42703", "column " + kTable + "." + column + " does not exist");
}

Response badUuid(const std::string& value) {
    return restError(400, "22P02", "invalid input syntax for type uuid: \"" + value + "\"");
}

// Needs a row selected with the same columns in the same order. A name listed twice ends up as one
// key, as the second assignment overwrites the first.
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
    // Clauses begin with " AND ", so the text can only follow an existing condition; the queries
    // that use it start with user_id = ?.
    std::string sql;
    std::vector<SqlValue> parameters;
    // Stays false when the query holds no column filter; update and delete refuse to run then.
    bool any = false;
    // When set, sql and parameters may be half built, so callers check this first.
    std::optional<Response> error;
};

Filter parseFilters(const Request& request) {
    // Query names that are options and not filters; anything else must be a column or the request
    // fails.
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
        if (!isColumn(column)) {
            filter.error = badColumn(column);
            return filter;
        }
        // Only the first dot separates operator and value, so eq.a.b compares with a.b.
        const std::size_t dot = expression.find('.');
        const std::string op = expression.substr(0, dot);
        const std::string value = dot == std::string::npos ? "" : expression.substr(dot + 1);
        // Converts the raw text to the column's type. On failure it sets filter.error and returns
        // nullopt, and the code below then returns the filter at once.
        auto bind = [&](const std::string& raw) -> std::optional<SqlValue> {
            if (isUuidColumn(column)) {
                auto uuid = canonicalUuid(raw);
                if (!uuid) {
                    filter.error = badUuid(raw);
                    return std::nullopt;
                }
                return SqlValue(*uuid);
            }
            if (column == "sort_order") {
                try {
                    std::size_t used = 0;
                    const long long number = std::stoll(raw, &used);
                    // stoll stops at the first character it can't use: for 12abc it reports 2 of 5
                    // characters, which fails this test. Text with no number, or one out of range,
                    // throws and ends in the same error.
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
        // The value is bound, never pasted: sort_order=gte.3 adds " AND sort_order >= ?" to the
        // SQL and 3 to the parameters.
        if (auto comparison = comparisons.find(op); comparison != comparisons.end()) {
            auto bound = bind(value);
            if (!bound) {
                return filter;
            }
            clause = column + " " + comparison->second + " ?";
            filter.parameters.push_back(*bound);
        } else if (op == "in" && value.size() >= 2 && value.front() == '(' && value.back() == ')') {
            // Writes one mark per list item, so name=in.(a,b) becomes name IN (?, ?) with a and b
            // bound. Items are converted one by one, and the first bad one fails the whole filter.
            std::string placeholders;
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
            // The value is one of three fixed words, so literals go into the SQL and nothing is
            // bound. NULL needs its own form, as = never matches it.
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

// Turns resolution=merge-duplicates, return=representation into two entries. Items without an
// equals sign are skipped, and a repeated name keeps its last value.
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

Response restError(int status, const std::string& code, const std::string& message,
                   const json& details, const json& hint) {
    return Response{
        status, "application/json",
        errorBody({{"code", code}, {"details", details}, {"hint", hint}, {"message", message}})};
}

RestService::RestService(Database& database, const AuthService& auth)
    : database_(database), auth_(auth) {}

// Can run on a new or an existing database, as each step checks what is already there. The id is
// unique across users, not per user, which insert() has to allow for when it merges. sort_order is
// the one column that writes may set to null.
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
    )");
    // Databases made before rows carried their time.
    if (database.query("SELECT 1 FROM pragma_table_info('commands') WHERE name = 'updated_at'")
            .empty()) {
        // SQLite adds a NOT NULL column only with a non-null default; existing rows get the empty
        // string.
        database.execute("ALTER TABLE commands ADD COLUMN updated_at TEXT NOT NULL DEFAULT ''");
    }
}

// Takes whole seconds from the clock and counts up from the last stamp within the same second.
// With now() at 100, two calls give 100000000 and 100000001 microseconds, so the fractions are
// .000000 and .000001. If the clock steps back, stamps still rise.
std::string RestService::stamp() {
    // Microseconds, as Postgres keeps them, and never the same twice: a row written twice
    // within one clock tick still reads as changed.
    const long long micros = std::max(auth_.now() * 1'000'000, lastStamp_ + 1);
    lastStamp_ = micros;
    const std::string seconds = rfc3339(micros / 1'000'000);  // "...T10:00:02Z"
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld+00:00", micros % 1'000'000);
    // The trailing Z is cut because the offset +00:00 takes its place after the fraction.
    return seconds.substr(0, seconds.size() - 1) + fraction;
}

// No value means the path lies outside /rest/v1/; requests under that prefix are answered here, an
// unknown table or method included. Checks run in order: table, schema, token, then the method.
std::optional<Response> RestService::handle(const Request& request) {
    const std::string prefix = "/rest/v1/";
    if (request.path.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string table = request.path.substr(prefix.size());
    if (table != kTable) {
        return restError(404, "PGRST205",
                         "Could not find the table 'public." + table + "' in the schema cache");
    }
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const std::string profile = request.header(reading ? "accept-profile" : "content-profile");
    if (!profile.empty() && profile != "public") {
        return restError(406, "PGRST106", "The schema must be one of the following: public");
    }

    std::optional<Caller> caller;
    const std::string authorization = request.header("authorization");
    // A JWT has three parts and so two dots. A bearer value of another shape, such as a plain key,
    // isn't authenticated, and the request goes on with no caller instead of being refused.
    const bool bearerJwt = authorization.rfind("Bearer ", 0) == 0 &&
                           std::count(authorization.begin(), authorization.end(), '.') == 2;
    if (bearerJwt) {
        caller = auth_.authenticate(request);
        if (!caller) {
            // Expiry gets its own code and text, so a client can tell an outdated token from one
            // that failed for another reason.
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
    // A missing caller isn't refused here: reads then give an empty list, inserts are denied, and
    // updates and deletes touch no rows.
    if (reading) {
        return select(request, caller);
    }
    if (request.method == "POST") {
        return insert(request, caller);
    }
    if (request.method == "DELETE") {
        return remove(request, caller);
    }
    if (request.method == "PATCH") {
        return update(request, caller);
    }
    return restError(405, "PGRST117", "Unsupported HTTP method: " + request.method);
}

namespace {

// The columns named by "select" ("*" when absent), or the error answer for an unknown one.
std::variant<std::vector<std::string>, Response> selectedColumns(const Request& request) {
    std::vector<std::string> columns;
    const std::string selection =
        request.query.count("select") ? request.queryValue("select") : "*";
    for (const std::string& column : splitComma(selection)) {
        if (column == "*") {
            // The star expands in place, so id,* gives eight names; rowJson still yields seven
            // keys.
            columns.insert(columns.end(), kColumns.begin(), kColumns.end());
        } else if (!isColumn(column)) {
            return badColumn(column);
        } else {
            columns.push_back(column);
        }
    }
    return columns;
}

}  // namespace

// Builds the SQL text from checked names and fixed words, with values bound. Errors in select,
// filters and order are reported before the caller is looked at, so they read the same with and
// without a token.
Response RestService::select(const Request& request, const std::optional<Caller>& caller) {
    auto selected = selectedColumns(request);
    if (auto* error = std::get_if<Response>(&selected)) {
        return *error;
    }
    const std::vector<std::string> columns = std::get<0>(std::move(selected));
    Filter filter = parseFilters(request);
    if (filter.error) {
        return *filter.error;
    }
    std::string order;
    if (request.query.count("order")) {
        for (const std::string& term : splitComma(request.queryValue("order"))) {
            std::vector<std::string> parts;
            std::size_t at = 0;
            // Splits at dots: name.desc.nullslast gives three parts. The test is <= so that a
            // trailing dot yields an empty last part, which is then refused as an unknown
            // modifier. At least one part results, so parts[0] exists.
            while (at <= term.size()) {
                const std::size_t dot = term.find('.', at);
                parts.push_back(
                    term.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
                if (dot == std::string::npos) {
                    break;
                }
                at = dot + 1;
            }
            if (!isColumn(parts[0])) {
                return badColumn(parts[0]);
            }
            std::string direction = "ASC";
            std::string nulls;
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
                // SQLite by default sorts NULLs as the smallest values, the reverse of this, so
                // the placement is always written out. order=letter.desc,name becomes ORDER BY
                // letter DESC NULLS FIRST, name ASC NULLS LAST.
                nulls = direction == "ASC" ? " NULLS LAST" : " NULLS FIRST";
            }
            order += (order.empty() ? " ORDER BY " : ", ") + parts[0] + " " + direction + nulls;
        }
    }
    // Without a caller there are no own rows, so the answer is an empty list and not an error.
    if (!caller) {
        return Response{200, "application/json; charset=utf-8", "[]", {{"Content-Range", "*/*"}}};
    }
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += (i ? ", " : "") + columns[i];
    }
    // The owner condition comes first, and the filters can only narrow it. Its ? is the first
    // mark, so the caller's id must lead the parameters.
    sql += " FROM commands WHERE user_id = ?" + filter.sql + order;
    std::vector<SqlValue> parameters = {caller->userId};
    parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
    const auto rows = database_.query(sql, parameters);
    json array = json::array();
    for (const SqlRow& row : rows) {
        array.push_back(rowJson(row, columns));
    }
    const std::string range = rows.empty() ? "*/*" : "0-" + std::to_string(rows.size() - 1) + "/*";
    return Response{
        200, "application/json; charset=utf-8", array.dump(), {{"Content-Range", range}}};
}

Response RestService::insert(const Request& request, const std::optional<Caller>& caller) {
    const std::string contentType = request.header("content-type");
    if (contentType.rfind("application/json", 0) != 0) {
        return restError(415, "PGRST107",
                         "None of these media types are available: " + contentType);
    }
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !(body.is_array() || body.is_object())) {
        return restError(400, "PGRST102", "Empty or invalid json");
    }
    // A single object becomes a batch of one, so the code below handles arrays alone.
    if (body.is_object()) {
        body = json::array({body});
    }
    const auto prefer = preferences(request);
    const std::string resolution = prefer.count("resolution") ? prefer.at("resolution") : "";
    const bool representation = prefer.count("return") && prefer.at("return") == "representation";
    const std::string conflict = request.queryValue("on_conflict");
    // The id is the table's only unique key, so no other conflict target can work.
    if (!conflict.empty() && conflict != "id") {
        return restError(400, "42P10",
                         "there is no unique or exclusion constraint matching the ON CONFLICT "
                         "target");
    }
    // When columns is given, body keys outside it are skipped without an error, even unknown ones,
    // because that test comes first in the loop below.
    std::optional<std::vector<std::string>> allowed;
    if (request.query.count("columns")) {
        allowed = splitComma(request.queryValue("columns"));
        for (const std::string& column : *allowed) {
            if (!isColumn(column)) {
                return restError(400, "PGRST204",
                                 "Could not find the '" + column +
                                     "' column of 'commands' in the "
                                     "schema cache");
            }
        }
    }
    // 401 tells a client without a token to sign in; 403 tells a known caller that the row isn't
    // theirs.
    const auto denied = [&] {
        return restError(caller ? 403 : 401, "42501",
                         "new row violates row-level security policy for table \"commands\"");
    };
    if (!caller) {
        return denied();
    }

    // Validate every row first: the batch is all or nothing.
    std::vector<json> rows;
    for (const json& item : body) {
        if (!item.is_object()) {
            return restError(400, "PGRST102", "All object keys must match");
        }
        // Starts with all seven keys present, so the later steps can look up any column. user_id
        // defaults to the caller, and a null id marks one that still has to be made.
        json row = {{"id", nullptr}, {"user_id", caller->userId}, {"name", ""},      {"prompt", ""},
                    {"letter", ""},  {"sort_order", nullptr},     {"updated_at", ""}};
        for (const auto& [key, value] : item.items()) {
            if (allowed && std::find(allowed->begin(), allowed->end(), key) == allowed->end()) {
                continue;
            }
            if (!isColumn(key)) {
                return restError(400, "PGRST204",
                                 "Could not find the '" + key +
                                     "' column of 'commands' in the "
                                     "schema cache");
            }
            if (key == "updated_at") {
                continue;  // set by the service on every write
            }
            if (isUuidColumn(key)) {
                if (!value.is_string() || !canonicalUuid(value.get<std::string>())) {
                    return badUuid(value.is_string() ? value.get<std::string>() : value.dump());
                }
                row[key] = *canonicalUuid(value.get<std::string>());
            } else if (key == "sort_order") {
                if (!value.is_null() && !value.is_number_integer()) {
                    return restError(400, "22P02",
                                     "invalid input syntax for type integer: " + value.dump());
                }
                row[key] = value;
            } else {
                if (!value.is_string()) {
                    return restError(400, value.is_null() ? "23502" : "22P02",
                                     "null value in column \"" + key +
                                         "\" of relation \"commands\" violates not-null "
                                         "constraint");
                }
                row[key] = value;
            }
        }
        if (row["user_id"] != caller->userId) {
            return denied();
        }
        if (row["id"].is_null()) {
            row["id"] = randomUuid();
        }
        rows.push_back(row);
    }

    struct Outcome {
        bool inserted = false;
        std::vector<RowChange> changes;
    };
    // Ends the transaction (rolling the whole batch back) with an error answer.
    struct Rejected {
        Response response;
    };
    // Validation above leaves nulls, integers and strings, so whatever isn't one of the first two
    // is read as a string.
    const auto toSql = [](const json& value) -> SqlValue {
        if (value.is_null()) {
            return nullptr;
        }
        if (value.is_number_integer()) {
            return static_cast<std::int64_t>(value.get<long long>());
        }
        return value.get<std::string>();
    };
    Outcome outcome;
    try {
        outcome = database_.transaction([&]() -> Outcome {
            Outcome result;
            // Works on a copy of the row, which gets its stamp here. The lookup runs inside the
            // transaction, so it sees rows written earlier in the batch: an id sent twice counts
            // as existing the second time, and without a resolution that undoes the batch with a
            // 409.
            for (json row : rows) {
                row["updated_at"] = stamp();
                const auto existing =
                    database_.query(kSelectAll + " WHERE id = ?", {row["id"].get<std::string>()});
                if (!existing.empty()) {
                    if (resolution == "ignore-duplicates") {
                        // Left out of changes, so neither the response nor the listener sees the
                        // row.
                        continue;
                    }
                    if (resolution != "merge-duplicates") {
                        throw Rejected{restError(
                            409, "23505",
                            "duplicate key value violates unique constraint \"commands_pkey\"",
                            "Key (id)=(" + row["id"].get<std::string>() + ") already exists.")};
                    }
                    // Index 1 is user_id in kSelectAll. One id space serves all users, so a merge
                    // could otherwise hit another user's row.
                    if (text(existing[0][1]) != caller->userId) {
                        throw Rejected{denied()};
                    }
                    database_.query(
                        "UPDATE commands SET name = ?, prompt = ?, letter = ?, sort_order = ?, "
                        "updated_at = ? WHERE id = ? AND user_id = ?",
                        {toSql(row["name"]), toSql(row["prompt"]), toSql(row["letter"]),
                         toSql(row["sort_order"]), toSql(row["updated_at"]), toSql(row["id"]),
                         caller->userId});
                    result.changes.push_back(
                        {"UPDATE", row, {{"id", row["id"]}}, caller->userId, row});
                    continue;
                }
                database_.query(
                    "INSERT INTO commands (id, user_id, name, prompt, letter, sort_order, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {toSql(row["id"]), toSql(row["user_id"]), toSql(row["name"]),
                     toSql(row["prompt"]), toSql(row["letter"]), toSql(row["sort_order"]),
                     toSql(row["updated_at"])});
                result.inserted = true;
                result.changes.push_back({"INSERT", row, nullptr, caller->userId, row});
            }
            return result;
        });
    } catch (const Rejected& rejected) {
        return rejected.response;
    }
    // Runs after the transaction has returned, so a batch that was rolled back is never announced.
    if (listener_) {
        for (const RowChange& change : outcome.changes) {
            listener_(change);
        }
    }
    // A plain insert gives 201. With a resolution it is 201 if at least one row was new; a batch
    // of two merged rows gives 200.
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

Response RestService::update(const Request& request, const std::optional<Caller>& caller) {
    if (request.header("content-type").rfind("application/json", 0) != 0) {
        return restError(
            415, "PGRST107",
            "None of these media types are available: " + request.header("content-type"));
    }
    const json body = json::parse(request.body, nullptr, false);
    // Bad JSON parses to a discarded value, which isn't an object, so this covers it too. Unlike
    // in insert(), an array is refused.
    if (!body.is_object()) {
        return restError(400, "PGRST102", "Empty or invalid json");
    }
    auto selected = selectedColumns(request);
    if (auto* error = std::get_if<Response>(&selected)) {
        return *error;
    }
    const std::vector<std::string> columns = std::get<0>(std::move(selected));
    Filter filter = parseFilters(request);
    if (filter.error) {
        return *filter.error;
    }
    // Without this, a request with no filter would change all the caller's rows.
    if (!filter.any) {
        return restError(400, "21000", "UPDATE requires a WHERE clause");
    }
    // Collects text such as "letter = ?, name = ?, " and keeps the trailing comma, because
    // updated_at = ? follows in the statement. An empty body therefore still gives valid SQL and
    // just renews the stamp.
    std::string assignments;
    std::vector<SqlValue> values;
    for (const auto& [key, value] : body.items()) {
        if (!isColumn(key)) {
            return restError(400, "PGRST204",
                             "Could not find the '" + key +
                                 "' column of 'commands' in the "
                                 "schema cache");
        }
        if (std::find(kWritable.begin(), kWritable.end(), key) == kWritable.end()) {
            if (key == "updated_at") {
                continue;  // the service's own
            }
            return restError(403, "42501",
                             "new row violates row-level security policy for table \"commands\"");
        }
        if (key == "sort_order") {
            if (!value.is_null() && !value.is_number_integer()) {
                return restError(400, "22P02",
                                 "invalid input syntax for type integer: " + value.dump());
            }
            values.push_back(value.is_null()
                                 ? SqlValue(nullptr)
                                 : SqlValue(static_cast<std::int64_t>(value.get<long long>())));
        } else if (!value.is_string()) {
            return restError(400, value.is_null() ? "23502" : "22P02",
                             "null value in column \"" + key +
                                 "\" of relation \"commands\" violates not-null constraint");
        } else {
            values.push_back(value.get<std::string>());
        }
        assignments += key + " = ?, ";
    }
    const auto prefer = preferences(request);
    const bool representation = prefer.count("return") && prefer.at("return") == "representation";
    std::vector<RowChange> changes;
    json written = json::array();
    // Without a caller nothing is matched, and the answer is that of an update that found no rows.
    if (caller) {
        std::vector<SqlValue> parameters = {caller->userId};
        parameters.insert(parameters.end(), filter.parameters.begin(), filter.parameters.end());
        // Collects the ids first and then updates by id. The update may change the very column a
        // filter tests: with name=eq.a and a body setting name to b, the filter would no longer
        // find the row for reading it back.
        database_.transaction([&] {
            const auto matched = database_.query(
                "SELECT id FROM commands WHERE user_id = ?" + filter.sql, parameters);
            for (const SqlRow& match : matched) {
                // A fresh copy per row, since the stamp and id are appended: changing just name
                // binds name, stamp, id.
                std::vector<SqlValue> bound = values;
                bound.push_back(stamp());
                bound.push_back(match[0]);
                database_.query(
                    "UPDATE commands SET " + assignments + "updated_at = ? WHERE id = ?", bound);
                // Reads the row back, so the record also holds the columns the body left out.
                const auto after = database_.query(kSelectAll + " WHERE id = ?", {match[0]});
                const json record = rowJson(after.at(0), kColumns);
                changes.push_back(
                    {"UPDATE", record, {{"id", record["id"]}}, caller->userId, record});
                json shown = json::object();
                for (const std::string& column : columns) {
                    shown[column] = record[column];
                }
                written.push_back(std::move(shown));
            }
        });
    }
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

Response RestService::remove(const Request& request, const std::optional<Caller>& caller) {
    Filter filter = parseFilters(request);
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
        // The rows are read before they go, as the change records need their contents. Both
        // statements use the same condition and parameters in one transaction, so they cover the
        // same rows.
        const auto doomed =
            database_.query(kSelectAll + " WHERE user_id = ?" + filter.sql, parameters);
        database_.query("DELETE FROM commands WHERE user_id = ?" + filter.sql, parameters);
        for (const SqlRow& row : doomed) {
            const json record = rowJson(row, kColumns);
            // The second value is null, as no new row exists; the last still carries the full
            // deleted row.
            changes.push_back({"DELETE", nullptr, {{"id", record["id"]}}, caller->userId, record});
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
