/*
 * Checks the REST interface to the user tables over HTTP: what a request answers, which PostgREST
 * error it gets, and whose rows it can touch. The helpers build each request from a session, a
 * query and the member table, so a test that changes table sends the same calls to the vocabulary
 * instead of the commands. row() and rows() work as a pair: one builds a row in the shape of the
 * current table, the other reads back what a user really has stored. That is how the tests find
 * out whether a refused write left something behind.
 */
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "Text.h"

namespace talvo::server {
namespace {

// Two signed-in users and the requests the application makes of a user table ("commands" unless
// a test says otherwise).
class RestServiceTest : public ServerTest {
  protected:
    RestServiceTest() {
        ana = signUp("ana@example.com");
        ben = signUp("ben@example.com");
    }

    static std::string token(const json& session) { return session["access_token"]; }
    static std::string userId(const json& session) { return session["user"]["id"]; }

    // Headers is a multimap, so emplace adds to what extra holds and does not replace it; a caller
    // that passed its own apikey would send two.
    httplib::Headers headers(const json& session, httplib::Headers extra = {}) {
        extra.emplace("apikey", kKey);
        extra.emplace("Authorization", "Bearer " + token(session));
        return extra;
    }
    // The query goes without its question mark and is sent as given, so callers must
    // percent-encode it themselves.
    httplib::Result select(const json& session, const std::string& query) {
        return client->Get("/rest/v1/" + table + "?" + query,
                           headers(session, {{"Accept-Profile", "public"}}));
    }
    // Reads with the user's own token. Commands come by sort_order with nulls last, vocabulary by
    // created_at, and the tests that index the result rely on that order.
    json rows(const json& session) {
        auto response =
            select(session, table == "commands"
                                ? "select=id,user_id,name,prompt,letter,sort_order&user_id=eq." +
                                      uppercase(userId(session)) + "&order=sort_order.asc.nullslast"
                                : "select=*&user_id=eq." + uppercase(userId(session)) +
                                      "&order=created_at.asc");
        EXPECT_EQ(response->status, 200) << response->body;
        return json::parse(response->body);
    }
    // Unlike in select() and remove(), the query must bring its own question mark here, because it
    // is empty for a plain insert.
    httplib::Result insert(const json& session, const json& body, httplib::Headers extra = {},
                           const std::string& query = "") {
        extra.emplace("Content-Profile", "public");
        return client->Post("/rest/v1/" + table + query, headers(session, extra), body.dump(),
                            "application/json");
    }
    // An empty query sends a delete without a filter, which one of the tests does on purpose.
    httplib::Result remove(const json& session, const std::string& query) {
        return client->Delete("/rest/v1/" + table + "?" + query, headers(session));
    }
    // A row of the table; `name` goes where the table keeps its text.
    json row(const std::string& id, const std::string& owner, const std::string& name,
             json sortOrder) const {
        // The vocabulary has no sort order, so sortOrder is ignored for it.
        if (table == "vocabulary") {
            return {{"id", id},
                    {"user_id", owner},
                    {"kind", "replacement"},
                    {"phrase", name},
                    {"replacement", "Rewrite: " + name}};
        }
        return {{"id", id},
                {"user_id", owner},
                {"name", name},
                {"prompt", "Rewrite: " + name},
                {"letter", name.substr(0, 1)},
                {"sort_order", sortOrder}};
    }

    // Read by the helpers at each call, so a test has to set it before it builds its first row.
    std::string table = "commands";
    json ana;
    json ben;
    // The ids are written in upper case while the service answers in lower case, so they cannot be
    // compared directly with a returned id.
    const std::string id1 = "0D6CBE5A-1111-4D8E-9A4B-1C2D3E4F5A01";
    const std::string id2 = "0D6CBE5A-2222-4D8E-9A4B-1C2D3E4F5A02";
    const std::string id3 = "0D6CBE5A-3333-4D8E-9A4B-1C2D3E4F5A03";
};

TEST_F(RestServiceTest, InsertSelectUpsertAndDeleteOwnRows) {
    // Inserted in the order 1, null, 0, which is not the order expected back, so the listing shows
    // real sorting: Bullets (0), Email (1), Quote (null).
    auto created = insert(ana, json::array({row(id1, uppercase(userId(ana)), "Email", 1),
                                            row(id2, uppercase(userId(ana)), "Quote", nullptr),
                                            row(id3, uppercase(userId(ana)), "Bullets", 0)}));
    EXPECT_EQ(created->status, 201) << created->body;
    // No Prefer header asked for the rows, so the answer has no body.
    EXPECT_EQ(created->body, "");

    json listed = rows(ana);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0]["name"], "Bullets");
    EXPECT_EQ(listed[1]["name"], "Email");
    EXPECT_EQ(listed[2]["name"], "Quote") << "nulls last";
    EXPECT_EQ(listed[0]["id"], "0d6cbe5a-3333-4d8e-9a4b-1c2d3e4f5a03")
        << "uuids come back in lower case";
    EXPECT_EQ(listed[2]["sort_order"], nullptr);
    // offset=1 skips Bullets and limit=1 stops after Email.
    auto page = select(ana, "select=name&order=sort_order.asc.nullslast&limit=1&offset=1");
    EXPECT_EQ(json::parse(page->body), json::parse(R"([{"name":"Email"}])")) << "a page of one";
    EXPECT_EQ(select(ana, "select=name&limit=-1")->status, 400);

    auto updated =
        insert(ana, json::array({row(id1, uppercase(userId(ana)), "Email (edited)", 5)}),
               {{"Prefer", "resolution=merge-duplicates, return=minimal"}}, "?on_conflict=id");
    EXPECT_EQ(updated->status, 200) << "only an update";
    // The new sort_order 5 still lies between 0 and null, so the edited row keeps index 1.
    EXPECT_EQ(rows(ana)[1]["name"], "Email (edited)");

    auto deleted = remove(ana, "id=eq." + id2);
    EXPECT_EQ(deleted->status, 204);
    EXPECT_EQ(rows(ana).size(), 2U);
    EXPECT_EQ(remove(ana, "id=eq." + id2)->status, 204) << "deleting nothing is no error";

    // Sends a single object instead of an array; the representation still comes back as an array.
    auto representation = insert(ana, row(id2, uppercase(userId(ana)), "Again", 9),
                                 {{"Prefer", "return=representation"}});
    EXPECT_EQ(representation->status, 201);
    EXPECT_EQ(json::parse(representation->body)[0]["name"], "Again");
}

TEST_F(RestServiceTest, NoUserCanReadWriteOrDeleteAnothersRows) {
    // Runs the same checks on both tables. The ids can be used again because each table keeps its
    // own rows.
    for (const std::string name : {"commands", "vocabulary"}) {
        SCOPED_TRACE(name);
        table = name;
        // The column that holds the text row() was given, needed for the patch and for the last
        // check.
        const std::string text = name == "commands" ? "name" : "phrase";
        ASSERT_EQ(insert(ana, json::array({row(id1, userId(ana), "Secret", 1)}))->status, 201);

        // Reading, even through a filter that names the owner.
        EXPECT_EQ(json::parse(select(ben, "select=*&user_id=eq." + userId(ana))->body),
                  json::array());
        EXPECT_EQ(json::parse(select(ben, "select=*&id=eq." + id1)->body), json::array());

        // Writing rows in the owner's name, or taking one over through an upsert or an update.
        auto forged = insert(ben, json::array({row(id2, userId(ana), "Forged", 1)}));
        EXPECT_EQ(forged->status, 403);
        EXPECT_EQ(json::parse(forged->body)["code"], "42501");
        // ben names himself as the owner here, so the new row looks proper by itself; it is the
        // stored row with the same id, which is ana's, that makes the upsert forbidden.
        auto takeover = insert(ben, json::array({row(id1, userId(ben), "Mine now", 1)}),
                               {{"Prefer", "resolution=merge-duplicates"}}, "?on_conflict=id");
        EXPECT_EQ(takeover->status, 403);
        // The first row alone would be accepted. It must not be stored either, because a batch is
        // written as a whole or not at all.
        auto mixed = insert(ben, json::array({row(id3, userId(ben), "Fine", 1),
                                              row(id2, userId(ana), "Forged", 2)}));
        EXPECT_EQ(mixed->status, 403);
        EXPECT_TRUE(rows(ben).empty()) << "the whole batch was refused";
        auto patched = client->Patch("/rest/v1/" + table + "?id=eq." + id1, headers(ben),
                                     json{{text, "Changed"}}.dump(), "application/json");
        // A foreign row is treated as one that does not exist, so the patch matches nothing and
        // succeeds. That the text is unchanged shows only when ana's row is read below.
        EXPECT_EQ(patched->status, 204);
        // ana may change this row, but the result would belong to someone else, so the check
        // covers the row's new state as well as the old one.
        auto moved = client->Patch("/rest/v1/" + table + "?id=eq." + id1, headers(ana),
                                   json{{"user_id", userId(ben)}}.dump(), "application/json");
        EXPECT_EQ(moved->status, 403) << "a row is not handed to another user";

        // Deleting.
        EXPECT_EQ(remove(ben, "id=eq." + id1)->status, 204);
        EXPECT_EQ(remove(ben, "user_id=eq." + userId(ana))->status, 204);
        ASSERT_EQ(rows(ana).size(), 1U);
        EXPECT_EQ(rows(ana)[0][text], "Secret");

        // Without a user token nothing is visible and nothing can be written.
        auto anonymous = client->Get("/rest/v1/" + table + "?select=*", {{"apikey", kKey}});
        EXPECT_EQ(anonymous->body, "[]");
        auto anonymousWrite =
            client->Post("/rest/v1/" + table, {{"apikey", kKey}},
                         json::array({row(id3, userId(ana), "x", 1)}).dump(), "application/json");
        EXPECT_EQ(anonymousWrite->status, 401);
    }
}

TEST_F(RestServiceTest, VocabularyRowsHaveAKindAndTheServicesTimes) {
    table = "vocabulary";
    const std::string owner = userId(ana);
    // kind and replacement are left out so that their defaults show in the answer.
    auto word = insert(ana, {{"id", id1}, {"user_id", owner}, {"phrase", "Kubernetes"}},
                       {{"Prefer", "return=representation"}});
    ASSERT_EQ(word->status, 201) << word->body;
    const json made = json::parse(word->body)[0];
    EXPECT_EQ(made["kind"], "word") << "a word unless it says otherwise";
    EXPECT_EQ(made["replacement"], "");
    EXPECT_FALSE(made["created_at"].get<std::string>().empty());
    EXPECT_EQ(made["created_at"], made["updated_at"]);

    // Moves the time on, so that updated_at has to differ from its first value.
    clock += 5;
    // The upsert also sends a created_at of its own, which must not replace the stored one.
    auto edited = insert(ana,
                         {{"id", id1},
                          {"user_id", owner},
                          {"kind", "replacement"},
                          {"phrase", "k8s"},
                          {"replacement", "Kubernetes"},
                          {"created_at", "1999-01-01T00:00:00+00:00"}},
                         {{"Prefer", "resolution=merge-duplicates, return=representation"}},
                         "?on_conflict=id");
    ASSERT_EQ(edited->status, 200) << edited->body;
    const json after = json::parse(edited->body)[0];
    EXPECT_EQ(after["created_at"], made["created_at"]) << "made once, by the service";
    EXPECT_NE(after["updated_at"], made["updated_at"]);
    EXPECT_EQ(after["replacement"], "Kubernetes");

    // Uses a new id, so a row accepted by mistake would raise the count checked below to 2.
    auto badKind = insert(ana, {{"id", id2}, {"user_id", owner}, {"kind", "synonym"}});
    EXPECT_EQ(badKind->status, 400);
    // 23514 is PostgreSQL's code for a violated check constraint.
    EXPECT_EQ(json::parse(badKind->body)["code"], "23514");
    // A patch has to keep the rule on kind too; the last check of the test shows that the old
    // value stayed.
    auto badPatch = client->Patch("/rest/v1/vocabulary?id=eq." + id1, headers(ana),
                                  json{{"kind", "other"}}.dump(), "application/json");
    EXPECT_EQ(badPatch->status, 400);
    EXPECT_EQ(rows(ana).size(), 1U);
    EXPECT_EQ(rows(ana)[0]["kind"], "replacement");
}

TEST_F(RestServiceTest, BadRequestsGetPostgrestErrorsAndStoreNothing) {
    struct Case {
        std::string what;
        httplib::Result response;
        int status;
        // Left empty where the request is meant to succeed, which skips the check of the error
        // body.
        std::string code;
    };
    const std::string owner = userId(ana);
    std::vector<Case> cases;
    cases.push_back({"unknown column", select(ana, "select=id,secret"), 400, "42703"});
    cases.push_back({"bad uuid", select(ana, "id=eq.not-a-uuid"), 400, "22P02"});
    // The quote is part of the value, so the filter looks for a name with exactly this text, finds
    // none and succeeds with an empty result.
    cases.push_back(
        {"injection attempt in a value", select(ana, "name=eq.x'%20OR%201=1--"), 200, ""});
    cases.push_back({"injection attempt in a column",
                     select(ana, "select=id;DROP%20TABLE%20commands"), 400, "42703"});
    cases.push_back(
        {"bad schema",
         client->Get("/rest/v1/commands", headers(ana, {{"Accept-Profile", "private"}})), 406,
         "PGRST106"});
    cases.push_back(
        {"unknown table", client->Get("/rest/v1/secrets", headers(ana)), 404, "PGRST205"});
    cases.push_back({"malformed json",
                     client->Post("/rest/v1/commands", headers(ana), "[{", "application/json"), 400,
                     "PGRST102"});
    cases.push_back({"wrong content type",
                     client->Post("/rest/v1/commands", headers(ana), "id=1", "text/plain"), 415,
                     "PGRST107"});
    cases.push_back({"unknown key", insert(ana, json::array({{{"id", id1}, {"owner", "x"}}})), 400,
                     "PGRST204"});
    // The lambda is called on the spot: its first insert stores a row, and the second, with the
    // same id, gives the response under test. That first row is the only one these cases leave
    // behind.
    cases.push_back({"duplicate key",
                     [&] {
                         insert(ana, json::array({row(id1, owner, "One", 1)}));
                         return insert(ana, json::array({row(id1, owner, "Two", 2)}));
                     }(),
                     409, "23505"});
    // Bytes that are not UTF-8 are quoted back in the error, not turned into a server failure.
    cases.push_back({"not UTF-8 in a uuid", select(ana, "id=eq.0d6c%E3"), 400, "22P02"});
    cases.push_back({"not UTF-8 in a column", select(ana, "na%FFme=eq.x"), 400, "42703"});
    cases.push_back({"not UTF-8 in a number", select(ana, "sort_order=eq.1%C0"), 400, "22P02"});
    cases.push_back({"not UTF-8 in an operator", select(ana, "name=%FE.x"), 400, "PGRST100"});
    // With no filter the request would cover the user's whole table, so it is refused rather than
    // carried out.
    cases.push_back({"unfiltered delete", remove(ana, ""), 400, "21000"});
    // Rows are merged by id in the other tests; naming a different column as the conflict target
    // is an error, even though this row conflicts with nothing.
    cases.push_back({"other conflict target",
                     insert(ana, json::array({row(id2, owner, "x", 1)}),
                            {{"Prefer", "resolution=merge-duplicates"}}, "?on_conflict=name"),
                     400, "42P10"});
    for (const Case& c : cases) {
        ASSERT_TRUE(c.response) << c.what;
        EXPECT_EQ(c.response->status, c.status) << c.what << ": " << c.response->body;
        if (!c.code.empty()) {
            const json body = json::parse(c.response->body);
            EXPECT_EQ(body["code"], c.code) << c.what;
            EXPECT_EQ(body.size(), 4U) << "code, details, hint and message";
        }
    }
    EXPECT_EQ(rows(ana).size(), 1U) << "only the first of the duplicates was stored";
}

TEST_F(RestServiceTest, ExpiredOrForgedTokensAreRefused) {
    // The sign-up has to follow the restart, so that its token is issued under the new lifetime.
    // One second of life and a clock moved on by two make it expired.
    settings.accessTokenLifetimeSeconds = 1;
    restart();
    const json shortLived = signUp("cy@example.com");
    auto forged = client->Get("/rest/v1/commands?select=*",
                              {{"apikey", kKey}, {"Authorization", "Bearer a.b.c"}});
    // The token has the three parts of a JWT but they do not verify. It is refused outright, not
    // treated like a request without a token, which may read an empty list.
    EXPECT_EQ(forged->status, 401);
    EXPECT_EQ(json::parse(forged->body)["code"], "PGRST301");
    clock += 2;
    auto expired = select(shortLived, "select=*");
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(json::parse(expired->body)["message"], "JWT expired");
    EXPECT_NE(expired->get_header_value("WWW-Authenticate").find("invalid_token"),
              std::string::npos);
}

TEST_F(RestServiceTest, RowsSurviveARestart) {
    insert(ana, json::array({row(id1, userId(ana), "Kept", 1)}));
    restart();
    // rows() uses the token from before the restart and expects a 200, so the session has to
    // outlive the restart as well as the row.
    EXPECT_EQ(rows(ana).size(), 1U);
}

}  // namespace
}  // namespace talvo::server
