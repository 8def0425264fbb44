/*
 * Speaks the data API's request language for the "commands" table: each operation builds a
 * "/commands" query or a JSON body, awaits the data client and turns the reply into the table's
 * own result types. Failed writes pass through one classifier that marks the refusals asking again
 * cannot change, which the caller uses to choose between giving an edit up and sending it again. A
 * conditional update may need a second request to learn why no row matched. Change channels come
 * from the service's realtime side instead.
 */
#include "commands/HostedCommandTable.h"

#include "account/Pkce.h"

namespace talvo {

namespace {

constexpr const char* kColumns = "id,user_id,name,prompt,letter,sort_order,updated_at";

// A refusal that asking again cannot change: any 4xx but an expired token (renewed and retried
// by the client), a timeout and a rate limit.
Error classified(Error error) {
    // The code counts as an HTTP status only in the client's own error domain. With it, 409
    // becomes a refusal, while 401, 408, 429 and 503 keep their domain, so the edit is sent again
    // later.
    const long status = error.code;
    if (error.domain == HostedDataClient::kErrorDomain && status >= 400 && status < 500 &&
        status != 401 && status != 408 && status != 429) {
        error.domain = CommandTable::kRefusedDomain;
    }
    return error;
}

Expected<Done> done(const Expected<HttpResponse>& response) {
    if (!response) {
        return Unexpected<Error>{classified(response.error())};
    }
    return Done{};
}

}  // namespace

Task<Expected<std::vector<CommandRow>>> HostedCommandTable::select(Uuid userId) {
    // The id breaks ties, so that every device picks the same command for a shared letter.
    const std::string query = std::string("/commands?select=") + kColumns + "&user_id=eq." +
                              userId.string() + "&order=sort_order.asc.nullslast,id.asc";
    Expected<HttpResponse> response = co_await data_.send("GET", query);
    if (!response) {
        // Not classified: refusals are a matter of edits, and a failed load gives none up.
        co_return Unexpected<Error>{response.error()};
    }
    co_return decodeRows(response->body);
}

Task<Expected<Done>> HostedCommandTable::insert(std::vector<CommandRow> rows) {
    const std::string body = rowsJson(rows).dump();
    // Built before the await: GCC 12 mishandles braced temporaries inside one.
    std::vector<std::pair<std::string, std::string>> headers = {{"Prefer", "return=minimal"}};
    // The columns are named without updated_at, which the service sets itself.
    Expected<HttpResponse> response =
        co_await data_.send("POST", "/commands?columns=id,user_id,name,prompt,letter,sort_order",
                            body, std::move(headers));
    co_return done(response);
}

Task<Expected<Done>> HostedCommandTable::upsert(CommandRow row) {
    const std::string body = rowsJson(std::vector{row}).dump();
    // Together with on_conflict=id this makes a POST of an existing id write over that row instead
    // of failing, so an edit sent twice after a lost reply ends in the same row.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Prefer", "resolution=merge-duplicates,return=minimal"}};
    Expected<HttpResponse> response =
        co_await data_.send("POST", "/commands?on_conflict=id", body, std::move(headers));
    co_return done(response);
}

Task<Expected<UpdateResult>> HostedCommandTable::update(Uuid id, CommandChanges changes,
                                                        std::optional<std::string> madeAt) {
    Json body = Json::object();
    for (const auto& [column, value] :
         {std::pair{"name", &changes.name}, std::pair{"prompt", &changes.prompt},
          std::pair{"letter", &changes.letter}}) {
        // Tests whether the column was changed, not whether its text is empty: a prompt cleared to
        // "" is still sent. An edit of the letter alone to "k" gives {"letter":"k"}.
        if (*value) {
            body[column] = **value;
        }
    }
    const std::string row = "id=eq." + id.string();
    std::string query = "/commands?select=id,updated_at&" + row;
    if (madeAt) {
        // The time is part of the filter, so the check and the write are one request and no other
        // device's write can fall between them. It is escaped because a "+" in it would read as a
        // space.
        query += "&updated_at=eq." + urlEscaped(*madeAt);
    }
    // Makes the reply list the rows written; an empty array is how a failed match shows.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Prefer", "return=representation"}};
    Expected<HttpResponse> patched =
        co_await data_.send("PATCH", query, body.dump(), std::move(headers));
    if (!patched) {
        co_return Unexpected<Error>{classified(patched.error())};
    }
    const Json written = Json::parse(patched->body, nullptr, false);
    if (written.is_array() && !written.empty()) {
        const Json& stamp =
            written[0].is_object() ? written[0].value("updated_at", Json()) : Json();
        co_return UpdateResult{UpdateOutcome::applied, stamp.is_string()
                                                           ? std::optional(stamp.get<std::string>())
                                                           : std::nullopt};
    }
    // Nothing matched: the row is either newer than the edit or no longer there.
    Expected<HttpResponse> found = co_await data_.send("GET", "/commands?select=id&" + row);
    if (!found) {
        // Left unclassified: this is the lookup failing, which says nothing about whether the
        // service would take the edit.
        co_return Unexpected<Error>{found.error()};
    }
    const Json rows = Json::parse(found->body, nullptr, false);
    co_return UpdateResult{rows.is_array() && !rows.empty() ? UpdateOutcome::superseded
                                                            : UpdateOutcome::gone};
}

Task<Expected<Done>> HostedCommandTable::remove(Uuid id) {
    Expected<HttpResponse> response =
        co_await data_.send("DELETE", "/commands?id=eq." + id.string());
    co_return done(response);
}

std::unique_ptr<ChangeChannel> HostedCommandTable::channel(std::string name, std::string filter) {
    return service_.realtime().channel(std::move(name), "commands", std::move(filter));
}

}  // namespace talvo
