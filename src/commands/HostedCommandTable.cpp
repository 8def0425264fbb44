#include "commands/HostedCommandTable.h"

namespace talvo {

namespace {

constexpr const char* kColumns = "id,user_id,name,prompt,letter,sort_order";

Expected<Done> done(const Expected<HttpResponse>& response) {
    if (!response) {
        return Unexpected<Error>{response.error()};
    }
    return Done{};
}

}  // namespace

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
