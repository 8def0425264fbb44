#include "vocabulary/HostedVocabularyTable.h"

#include <set>

#include "runtime/Json.h"

namespace talvo {

namespace {

// A refusal that asking again cannot change: any 4xx but an expired token (renewed and retried
// by the client), a timeout and a rate limit.
Error classified(Error error) {
    const long status = error.code;
    if (error.domain == HostedDataClient::kErrorDomain && status >= 400 && status < 500 &&
        status != 401 && status != 408 && status != 429) {
        error.domain = VocabularyTable::kRefusedDomain;
    }
    return error;
}

const char* kindName(VocabularyEntry::Kind kind) {
    return kind == VocabularyEntry::Kind::replacement ? "replacement" : "word";
}

}  // namespace

std::optional<std::vector<VocabularyEntry>> decodeVocabularyRows(const std::string& body) {
    const Json rows = Json::parse(body, nullptr, false);
    if (!rows.is_array()) {
        return std::nullopt;
    }
    std::vector<VocabularyEntry> entries;
    for (const Json& row : rows) {
        const auto text = [&](const char* member) -> std::optional<std::string> {
            const auto found = row.is_object() ? row.find(member) : row.end();
            return found != row.end() && found->is_string()
                       ? std::optional(found->get<std::string>())
                       : std::nullopt;
        };
        const std::optional<Uuid> id = Uuid::parse(text("id").value_or(""));
        const std::optional<std::string> kind = text("kind");
        if (!id || (kind != "word" && kind != "replacement") || !text("phrase") ||
            !text("replacement")) {
            return std::nullopt;
        }
        entries.push_back(
            {*id, kind == "word" ? VocabularyEntry::Kind::word : VocabularyEntry::Kind::replacement,
             *text("phrase"), *text("replacement"), text("updated_at")});
    }
    return entries;
}

Task<Expected<std::vector<VocabularyEntry>>> HostedVocabularyTable::select(Uuid userId) {
    // Page by page: a hosted service answers at most so many rows a request, without saying so.
    std::vector<VocabularyEntry> all;
    std::set<Uuid> seen;
    std::size_t offset = 0;
    for (;;) {
        // Newest first: the hint sends the most recently edited words when not all fit.
        const std::string query =
            "/vocabulary?select=id,kind,phrase,replacement,updated_at&user_id=eq." +
            userId.string() +
            "&order=updated_at.desc,id.asc&limit=" + std::to_string(kRowsPerPage) +
            "&offset=" + std::to_string(offset);
        Expected<HttpResponse> response = co_await data_.send("GET", query);
        if (!response) {
            co_return Unexpected<Error>{response.error()};
        }
        std::optional<std::vector<VocabularyEntry>> page = decodeVocabularyRows(response->body);
        if (!page) {
            co_return fail("VocabularyTable", 0, "The service's vocabulary could not be read");
        }
        const bool last = page->size() < kRowsPerPage;
        // Rows written meanwhile come first and push others onto the next page again; a change
        // in the feed reloads once more after this either way.
        for (VocabularyEntry& entry : *page) {
            if (seen.insert(entry.id).second) {
                all.push_back(std::move(entry));
            }
        }
        offset += page->size();
        if (last) {
            co_return all;
        }
    }
}

Task<Expected<Done>> HostedVocabularyTable::upsert(Uuid userId, std::vector<VocabularyEntry> rows) {
    Json body = Json::array();
    for (const VocabularyEntry& entry : rows) {
        body.push_back({{"id", entry.id.string()},
                        {"user_id", userId.string()},
                        {"kind", kindName(entry.kind)},
                        {"phrase", entry.phrase},
                        {"replacement", entry.replacement}});
    }
    // Built before the await: GCC 12 mishandles braced temporaries inside one.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Prefer", "resolution=merge-duplicates,return=minimal"}};
    Expected<HttpResponse> response =
        co_await data_.send("POST", "/vocabulary?on_conflict=id", body.dump(), std::move(headers));
    if (!response) {
        co_return Unexpected<Error>{classified(response.error())};
    }
    co_return Done{};
}

Task<Expected<Done>> HostedVocabularyTable::remove(Uuid id) {
    Expected<HttpResponse> response =
        co_await data_.send("DELETE", "/vocabulary?id=eq." + id.string());
    if (!response) {
        co_return Unexpected<Error>{classified(response.error())};
    }
    co_return Done{};
}

std::unique_ptr<ChangeChannel> HostedVocabularyTable::channel(std::string name,
                                                              std::string filter) {
    return service_.realtime().channel(std::move(name), "vocabulary", std::move(filter));
}

}  // namespace talvo
