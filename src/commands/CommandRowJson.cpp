/*
 * Writes rows as a JSON array and reads them back from a body of text. Reading is strict about ids
 * and texts, where one bad entry fails the whole body, and lenient about sort_order and
 * updated_at, which may be missing.
 */
#include "commands/CommandRowJson.h"

namespace talvo {

namespace {

Json rowJson(const CommandRow& row) {
    // An absent sort order is written as an explicit null, unlike updated_at, which is then left
    // out.
    Json json = {{"id", row.id.string()},
                 {"user_id", row.userId.string()},
                 {"name", row.name},
                 {"prompt", row.prompt},
                 {"letter", row.letter},
                 {"sort_order", row.sortOrder ? Json(*row.sortOrder) : Json(nullptr)}};
    if (row.updatedAt) {
        json["updated_at"] = *row.updatedAt;  // only rows read back carry it
    }
    return json;
}

}  // namespace

Json rowsJson(const std::vector<CommandRow>& rows) {
    Json array = Json::array();
    for (const CommandRow& row : rows) {
        array.push_back(rowJson(row));
    }
    return array;
}

Expected<std::vector<CommandRow>> decodeRows(const std::string& body) {
    const Json array = Json::parse(body, nullptr, false);
    // Parsing without exceptions gives a discarded value for malformed text, which is not an array
    // either.
    if (!array.is_array()) {
        return fail("CommandTable", 0, "The rows are not a JSON array");
    }
    std::vector<CommandRow> rows;
    for (const Json& entry : array) {
        const auto text = [&](const char* member) -> std::optional<std::string> {
            auto found = entry.is_object() ? entry.find(member) : entry.end();
            return found != entry.end() && found->is_string()
                       ? std::optional(found->get<std::string>())
                       : std::nullopt;
        };
        const auto id = Uuid::parse(text("id").value_or(""));
        const auto userId = Uuid::parse(text("user_id").value_or(""));
        // The number in the message counts from 1: with two rows decoded, a bad third entry is
        // reported as row 3.
        if (!id || !userId || !text("name") || !text("prompt") || !text("letter")) {
            // The row's contents (a user's prompts) stay out of the message, which is logged.
            return fail("CommandTable", 0,
                        "Row " + std::to_string(rows.size() + 1) + " lacks one of its columns");
        }
        CommandRow row{
            *id,          *userId,           *text("name"), *text("prompt"), *text("letter"),
            std::nullopt, text("updated_at")};
        // The entry is an object by now, as anything else has no name and was refused above. A
        // null or non-integer order leaves the row without one.
        if (auto order = entry.find("sort_order");
            order != entry.end() && order->is_number_integer()) {
            row.sortOrder = order->get<long long>();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace talvo
