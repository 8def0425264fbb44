#include "commands/HostedCommandTable.h"

namespace talvo {

namespace {

constexpr const char* kColumns = "id,user_id,name,prompt,letter,sort_order";

Json rowJson(const CommandRow& row) {
    return {{"id", row.id.string()},
            {"user_id", row.userId.string()},
            {"name", row.name},
            {"prompt", row.prompt},
            {"letter", row.letter},
            {"sort_order", row.sortOrder ? Json(*row.sortOrder) : Json(nullptr)}};
}

Expected<Done> done(const Expected<HttpResponse>& response) {
    if (!response) {
        return Unexpected<Error>{response.error()};
    }
    return Done{};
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
        if (!id || !userId || !text("name") || !text("prompt") || !text("letter")) {
            // The row's contents (a user's prompts) stay out of the message, which is logged.
            return fail("CommandTable", 0,
                        "Row " + std::to_string(rows.size() + 1) + " lacks one of its columns");
        }
        CommandRow row{*id, *userId, *text("name"), *text("prompt"), *text("letter"), std::nullopt};
        if (auto order = entry.find("sort_order");
            order != entry.end() && order->is_number_integer()) {
            row.sortOrder = order->get<long long>();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Task<Expected<std::vector<CommandRow>>> HostedCommandTable::select(Uuid userId) {
    const std::string query = std::string("/commands?select=") + kColumns + "&user_id=eq." +
                              userId.string() + "&order=sort_order.asc.nullslast";
    Expected<HttpResponse> response = co_await service_.data("GET", query);
    if (!response) {
        co_return Unexpected<Error>{response.error()};
    }
    co_return decodeRows(response->body);
}

Task<Expected<Done>> HostedCommandTable::insert(std::vector<CommandRow> rows) {
    const std::string body = rowsJson(rows).dump();
    // Built before the await: GCC 12 mishandles braced temporaries inside one.
    std::vector<std::pair<std::string, std::string>> headers = {{"Prefer", "return=minimal"}};
    Expected<HttpResponse> response = co_await service_.data(
        "POST", std::string("/commands?columns=") + kColumns, body, std::move(headers));
    co_return done(response);
}

Task<Expected<Done>> HostedCommandTable::upsert(CommandRow row) {
    const std::string body = rowsJson(std::vector{row}).dump();
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Prefer", "resolution=merge-duplicates,return=minimal"}};
    Expected<HttpResponse> response =
        co_await service_.data("POST", "/commands?on_conflict=id", body, std::move(headers));
    co_return done(response);
}

Task<Expected<Done>> HostedCommandTable::remove(Uuid id) {
    Expected<HttpResponse> response =
        co_await service_.data("DELETE", "/commands?id=eq." + id.string());
    co_return done(response);
}

std::unique_ptr<ChangeChannel> HostedCommandTable::channel(std::string name, std::string filter) {
    return service_.realtime().channel(std::move(name), "commands", std::move(filter));
}

}  // namespace talvo
