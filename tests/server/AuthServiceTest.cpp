/*
 * Drives a running account server over HTTP and checks its settings parser, signing secret and
 * token functions directly. The HTTP tests share the ServerTest fixture: they send requests
 * through its client, read the files the server leaves in the data directory, and change its
 * settings or clock to reach states such as unconfirmed addresses and expired codes. A settings
 * change is followed by restart() before the next request, so that the server runs with it.
 * Sign-up, token, sign-out and consent answers feed one another: a token or link taken from one
 * answer becomes the input of the next request. The settings and token tests at the end need no
 * server.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Jwt.h"
#include "Server.h"
#include "ServerFixture.h"

namespace talvo::server {
namespace {

class AuthServiceTest : public ServerTest {};

// The same empty JSON body goes out three times, so only the key differs. The first two stop at
// 401; the third gets past the key check and fails with 400 on its body, which is how the test
// knows that a key in the query string was accepted.
TEST_F(AuthServiceTest, TheApiKeyIsRequiredAndChecked) {
    auto missing = client->Post("/auth/v1/signup", "{}", "application/json");
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(json::parse(missing->body)["message"], "No API key found in request");
    auto wrong = client->Post("/auth/v1/signup", {{"apikey", "sb_publishable_other"}}, "{}",
                              "application/json");
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(json::parse(wrong->body)["message"], "Invalid API key");
    auto inQuery =
        client->Post(std::string("/auth/v1/signup?apikey=") + kKey, "{}", "application/json");
    EXPECT_EQ(inQuery->status, 400) << "the key in the query string counts";
}

TEST_F(AuthServiceTest, AnOversizedBodyIsRefusedAndTheServerKeepsServing) {
    // Only the headers are sent: the declared length alone is over the limit.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"),
                    static_cast<unsigned short>(std::stoi(server->url().substr(17)))});
    // A raw socket is used so that the request can declare 30000000 bytes and send none of them.
    // The blank line ends the headers, and the server has to answer from the declared length
    // without waiting for a body.
    const std::string head =
        std::string("POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\napikey: ") + kKey +
        "\r\nContent-Type: application/json\r\nContent-Length: 30000000\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head));
    std::string answer;
    boost::system::error_code error;
    char chunk[4096];
    // read_some with an error code returns 0 at the end of the stream instead of throwing, which
    // ends the loop. The test therefore also relies on the server closing the connection after its
    // answer; otherwise this read would block.
    while (const std::size_t read = socket.read_some(boost::asio::buffer(chunk), error)) {
        answer.append(chunk, read);
    }
    // rfind with position 0 can match only at the start, so it works as a "starts with" test, here
    // and in the tests below.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0U) << answer;
    EXPECT_NE(answer.find("request_too_large"), std::string::npos);
    // A normal sign-up after the refusal shows that the server still accepts new requests.
    EXPECT_EQ(signUp("after@example.com")["user"]["email"], "after@example.com");
}

// The address is sent in mixed case and comes back in lower case. The token is then verified with
// the secret read from the server's own file, which shows that this file holds the key the server
// signs with.
TEST_F(AuthServiceTest, SignUpSignsInAtOnceAndTheTokenNamesTheUser) {
    const json session = signUp("Ana@Example.com");
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["expires_in"], 3600);
    EXPECT_EQ(session["user"]["email"], "ana@example.com");
    std::ifstream secretFile(directory / "jwt-secret");
    std::string secret;
    std::getline(secretFile, secret);
    // Passing 0 as the current time keeps expiry out of the check, leaving the signature and the
    // token's form.
    const auto verified = verifyJwt(session["access_token"], secret, 0);
    ASSERT_TRUE(verified.claims);
    EXPECT_EQ((*verified.claims)["sub"], session["user"]["id"]);
    EXPECT_EQ((*verified.claims)["role"], "authenticated");
    EXPECT_EQ((*verified.claims)["aud"], "authenticated");

    auto user = getUser(session["access_token"]);
    ASSERT_EQ(user->status, 200);
    EXPECT_EQ(json::parse(user->body)["id"], session["user"]["id"]);

    struct stat info {};
    ASSERT_EQ(::stat((directory / "jwt-secret").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the secret may be read and
    // written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// Each bad body is posted twice. With the version header, "code" holds the error's name; without
// it, "code" holds the HTTP status as a number and the name moves to "error_code". The header
// x-sb-error-code carries the name in the versioned answer.
TEST_F(AuthServiceTest, BadSignUpsAreRefusedInEitherErrorShape) {
    signUp("taken@example.com");
    struct Case {
        json body;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {{{"email", "taken@example.com"}, {"password", "another one"}}, 422, "user_already_exists"},
        {{{"email", "not-an-address"}, {"password", "long enough"}}, 400, "validation_failed"},
        {{{"email", std::string("a\0b@x.com", 9)}, {"password", "long enough"}},
         400,
         "validation_failed"},
        {{{"email", "<script>@x.com"}, {"password", "long enough"}}, 400, "validation_failed"},
        {{{"email", "a b@x.com"}, {"password", "long enough"}}, 400, "validation_failed"},
        {{{"email", "a@-x.com"}, {"password", "long enough"}}, 400, "validation_failed"},
        {{{"email", "a@x..com"}, {"password", "long enough"}}, 400, "validation_failed"},
        {{{"email", "x@example.com"}}, 400, "validation_failed"},
        {{{"email", "x@example.com"}, {"password", "12345"}}, 422, "weak_password"},
        {{{"email", "x@example.com"}, {"password", std::string(73, 'p')}},
         400,
         "validation_failed"},
    };
    for (const Case& c : cases) {
        auto current = post("/auth/v1/signup", c.body, {{"X-Supabase-Api-Version", "2024-01-01"}});
        EXPECT_EQ(current->status, c.status) << c.body;
        EXPECT_EQ(json::parse(current->body)["code"], c.code) << c.body;
        EXPECT_EQ(current->get_header_value("x-sb-error-code"), c.code);
        auto legacy = post("/auth/v1/signup", c.body);
        EXPECT_EQ(json::parse(legacy->body)["code"], c.status);
        EXPECT_EQ(json::parse(legacy->body)["error_code"], c.code);
    }
    // Posted through the client directly, because post() takes a JSON value and could not send
    // text that does not parse.
    auto malformed =
        client->Post("/auth/v1/signup", {{"apikey", kKey}}, "{nope", "application/json");
    EXPECT_EQ(malformed->status, 400);
    EXPECT_EQ(json::parse(malformed->body)["error_code"], "bad_json");
}

TEST_F(AuthServiceTest, PasswordSignInChecksTheCredentials) {
    signUp("ana@example.com");
    auto good = post("/auth/v1/token?grant_type=password",
                     {{"email", "ANA@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(good->status, 200);
    EXPECT_TRUE(json::parse(good->body).contains("refresh_token"));
    // A wrong password and an unknown address must get the same status and message, so that the
    // answer does not tell whether an account exists.
    for (const json& bad : {json{{"email", "ana@example.com"}, {"password", "wrong"}},
                            json{{"email", "nobody@example.com"}, {"password", "whatever"}}}) {
        auto refused = post("/auth/v1/token?grant_type=password", bad);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(json::parse(refused->body)["msg"], "Invalid login credentials");
    }
    auto unknownGrant = post("/auth/v1/token?grant_type=magic", json::object());
    EXPECT_EQ(json::parse(unknownGrant->body)["msg"], "unsupported_grant_type");
}

// Follows one address through its states: signed up without a session, refused at sign-in,
// confirmed through the mailed link, then signed in. The order matters, since the early sign-in
// must happen before the link is opened.
TEST_F(AuthServiceTest, ConfirmationLinksGoToTheOutboxAndUnlockSignIn) {
    settings.confirmEmail = true;
    restart();
    const json user = signUp("ben@example.com");
    EXPECT_FALSE(user.contains("access_token"));
    EXPECT_TRUE(user.contains("confirmation_sent_at"));
    auto early = post("/auth/v1/token?grant_type=password",
                      {{"email", "ben@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(json::parse(early->body)["error_code"], "email_not_confirmed");

    // A resend right after the sign-up hits the rate limit with 429. An unknown address gets 200
    // and an empty object, so this answer does not say that no such account exists.
    auto tooSoon = post("/auth/v1/resend", {{"type", "signup"}, {"email", "ben@example.com"}});
    EXPECT_EQ(tooSoon->status, 429);
    auto unknown = post("/auth/v1/resend", {{"type", "signup"}, {"email", "who@example.com"}});
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(unknown->body, "{}");

    std::string link;
    // With this setting, mails are written as files in the outbox folder. The loop reads each one
    // line by line and keeps the last line that contains a verification address.
    for (const auto& entry : std::filesystem::directory_iterator(directory / "outbox")) {
        std::ifstream mail(entry.path());
        for (std::string line; std::getline(mail, line);) {
            if (line.find("/auth/v1/verify?") != std::string::npos) {
                link = line;
            }
        }
    }
    ASSERT_FALSE(link.empty());
    // Only the path and query are requested, since the client is already bound to the test server.
    // Cutting at the path also drops whatever precedes it on the line.
    auto verified = client->Get(link.substr(link.find("/auth/v1/verify")));
    EXPECT_EQ(verified->status, 200);
    auto signedIn = post("/auth/v1/token?grant_type=password",
                         {{"email", "ben@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(signedIn->status, 200);

    // Signing up again with a confirmed address reveals nothing.
    const json hidden = signUp("ben@example.com");
    // The answer looks like a fresh sign-up but carries an id other than the real user's and no
    // identities, so the existing account's id does not leak.
    EXPECT_NE(hidden["id"], user["id"]);
    EXPECT_TRUE(hidden["identities"].empty());
}

TEST_F(AuthServiceTest, LinksAndRedirectsNameThePublicAddressWhenOneIsGiven) {
    settings.confirmEmail = true;
    settings.publicURL = "https://talvo.example.com";
    restart();
    signUp("dee@example.com");
    std::string mail;
    for (const auto& entry : std::filesystem::directory_iterator(directory / "outbox")) {
        std::ifstream file(entry.path());
        // assign replaces the text for each file, so mail ends up holding one whole message; a
        // single sign-up is made here to keep that unambiguous.
        mail.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_NE(mail.find("https://talvo.example.com/auth/v1/verify?token="), std::string::npos)
        << mail;
    auto authorize = client->Get(
        "/auth/v1/authorize?provider=google&redirect_to=talvo%3A%2F%2Flogin-callback"
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=s256");
    ASSERT_EQ(authorize->status, 302) << authorize->body;
    EXPECT_EQ(authorize->get_header_value("Location")
                  .rfind("https://talvo.example.com/auth/v1/consent?", 0),
              0U)
        << authorize->get_header_value("Location");

    Settings bad;
    // parseSettings returns an error or nothing, so EXPECT_TRUE means refused. A public address
    // needs its scheme and may not have a path; a lone trailing slash is accepted and removed, so
    // that paths can be appended without doubling it.
    EXPECT_TRUE(parseSettings({"--public-url", "talvo.example.com"}, {}, bad));
    EXPECT_TRUE(parseSettings({"--public-url", "https://talvo.example.com/auth"}, {}, bad));
    Settings good;
    EXPECT_FALSE(parseSettings({"--public-url", "https://talvo.example.com/"}, {}, good));
    EXPECT_EQ(good.publicURL, "https://talvo.example.com");
}

// The chain is first, second, third. Replaying first while second is still the newest returns
// second again. Once second has been exchanged for third, first is two steps behind: replaying it
// counts as reuse and revokes the session, so even third, never used before, is no longer found.
TEST_F(AuthServiceTest, RefreshTokensRotateAndReuseRevokesTheSession) {
    const json first = signUp("cy@example.com");
    const json second = refresh(first["refresh_token"]);
    EXPECT_NE(second["refresh_token"], first["refresh_token"]);
    // The client lost the last answer: its predecessor gets the active token back.
    EXPECT_EQ(refresh(first["refresh_token"])["refresh_token"], second["refresh_token"]);

    const json third = refresh(second["refresh_token"]);
    const json reused = refresh(first["refresh_token"], 400);
    EXPECT_EQ(reused["code"], "refresh_token_already_used");
    EXPECT_EQ(refresh(third["refresh_token"], 400)["code"], "refresh_token_not_found")
        << "the whole session went";
    EXPECT_EQ(refresh("no-such-token-at-all", 400)["code"], "refresh_token_not_found");
}

// The sign-up and the password sign-in give one user two sessions. Signing out the laptop's must
// leave the phone's working. The laptop's access token is refused at once, although it has not
// expired, so getUser depends on the session as well as on the signature.
TEST_F(AuthServiceTest, LocalSignOutEndsOnlyThisSession) {
    const json phone = signUp("di@example.com");
    auto laptopResponse = post("/auth/v1/token?grant_type=password",
                               {{"email", "di@example.com"}, {"password", "correct horse 42"}});
    const json laptop = json::parse(laptopResponse->body);
    auto out = post("/auth/v1/logout?scope=local", json::object(),
                    {{"Authorization", "Bearer " + laptop["access_token"].get<std::string>()}});
    EXPECT_EQ(out->status, 204);
    EXPECT_EQ(getUser(laptop["access_token"])->status, 403);
    EXPECT_EQ(getUser(phone["access_token"])->status, 200);

    auto noToken = post("/auth/v1/logout", json::object());
    EXPECT_EQ(noToken->status, 401);
    // No token is sent here either, yet the answer is 400 and not 401: the scope is checked before
    // the token.
    auto badScope = post("/auth/v1/logout?scope=everyone", json::object());
    EXPECT_EQ(badScope->status, 400);
    EXPECT_EQ(getUser("not.a.token")->status, 403);
}

// Each check needs a different thing to survive: the old access token needs the same signing
// secret, the refresh needs the stored session, and the password sign-in needs the stored user.
TEST_F(AuthServiceTest, ARestartKeepsUsersSessionsAndTheSigningSecret) {
    const json session = signUp("eve@example.com");
    restart();
    EXPECT_EQ(getUser(session["access_token"])->status, 200);
    EXPECT_EQ(refresh(session["refresh_token"])["user"]["email"], "eve@example.com");
    auto signedIn = post("/auth/v1/token?grant_type=password",
                         {{"email", "eve@example.com"}, {"password", "correct horse 42"}});
    EXPECT_EQ(signedIn->status, 200);
}

// The browser side of a Google sign-in against the local consent page; returns where the
// browser lands.
std::string signInWithGoogle(httplib::Client& client, const std::string& challenge,
                             const std::string& decision, const std::string& email) {
    // The challenge is pasted into the query unescaped, which works because a PKCE challenge is
    // base64url text.
    auto authorize = client.Get("/auth/v1/authorize?provider=google&redirect_to=" +
                                std::string("talvo%3A%2F%2Flogin-callback") +
                                "&code_challenge=" + challenge + "&code_challenge_method=S256");
    EXPECT_EQ(authorize->status, 302) << authorize->body;
    const std::string consentURL = authorize->get_header_value("Location");
    // The client must not follow redirects, as each step reads the Location header itself. Only
    // the path is kept from the consent address, for the client already has the host.
    const std::string path = consentURL.substr(consentURL.find("/auth/v1/consent"));
    auto page = client.Get(path);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<form"), std::string::npos);
    // Takes everything after "flow=" (5 characters) to the end, so flow has to be the last
    // parameter of the consent address.
    const std::string flow = path.substr(path.find("flow=") + 5);
    // The form body is joined by hand, so the caller passes the email already percent-encoded, as
    // in gia%40example.com.
    auto answer = client.Post("/auth/v1/consent",
                              "flow=" + flow + "&email=" + email + "&decision=" + decision,
                              "application/x-www-form-urlencoded");
    EXPECT_EQ(answer->status, 302);
    return answer->get_header_value("Location");
}

// Three runs through the consent page give three codes: one spent by a failed exchange, one
// exchanged properly and one left to expire. A new code is needed each time because an exchange
// uses it up.
TEST_F(AuthServiceTest, GoogleSignInRunsThePKCEFlowThroughTheConsentPage) {
    // The pair from RFC 7636's example.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const std::string landing = signInWithGoogle(*client, challenge, "allow", "gia%40example.com");
    ASSERT_EQ(landing.rfind("talvo://login-callback?code=", 0), 0U) << landing;
    const std::string code = landing.substr(landing.find("code=") + 5);

    // 43 characters is the shortest verifier PKCE allows, so this one is well formed and fails
    // only because it does not match the challenge.
    auto wrongVerifier = post("/auth/v1/token?grant_type=pkce",
                              {{"auth_code", code}, {"code_verifier", std::string(43, 'a')}});
    EXPECT_EQ(json::parse(wrongVerifier->body)["error_code"], "bad_code_verifier");
    auto used =
        post("/auth/v1/token?grant_type=pkce", {{"auth_code", code}, {"code_verifier", verifier}});
    EXPECT_EQ(used->status, 404) << "a failed exchange spends the code too";

    const std::string second = signInWithGoogle(*client, challenge, "allow", "gia%40example.com");
    const std::string code2 = second.substr(second.find("code=") + 5);
    auto session =
        post("/auth/v1/token?grant_type=pkce", {{"auth_code", code2}, {"code_verifier", verifier}});
    ASSERT_EQ(session->status, 200) << session->body;
    EXPECT_EQ(json::parse(session->body)["user"]["app_metadata"]["provider"], "google");

    const std::string third = signInWithGoogle(*client, challenge, "allow", "gia%40example.com");
    // The clock moves after the code is issued and before it is exchanged. The answer is then 422,
    // distinct from the 404 for a code already spent.
    clock += 301;
    auto expired =
        post("/auth/v1/token?grant_type=pkce",
             {{"auth_code", third.substr(third.find("code=") + 5)}, {"code_verifier", verifier}});
    EXPECT_EQ(expired->status, 422);
}

TEST_F(AuthServiceTest, CancellingOnTheConsentPageReturnsAnError) {
    const std::string landing =
        signInWithGoogle(*client, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "deny", "");
    EXPECT_EQ(landing.rfind("talvo://login-callback?error=access_denied", 0), 0U) << landing;
    // Neither query matches what the page accepts: one names another provider, the other has a
    // challenge that is too short. The refusal is a direct 400, not a redirect to the address
    // given in the request.
    for (const std::string& query :
         {"provider=github&redirect_to=x&code_challenge=" + std::string(43, 'c') +
              "&code_challenge_method=s256",
          std::string(
              "provider=google&redirect_to=x&code_challenge=short&code_challenge_method=s256")}) {
        auto refused = client->Get("/auth/v1/authorize?" + query);
        EXPECT_EQ(refused->status, 400) << query;
    }
}

// The port is given in both places and the command line's 9000 wins over the environment's 9100.
// An option may be written as two arguments or joined with "=". With no directory given, the data
// folder is derived from HOME and the database path from the data folder.
TEST(ServerSettingsTest, CommandLineOverEnvironmentOverDefaults) {
    Settings settings;
    EXPECT_FALSE(parseSettings({"--port", "9000", "--confirm-email=1"},
                               {{"TALVO_SERVER_PORT", "9100"}, {"HOME", "/home/ana"}}, settings));
    EXPECT_EQ(settings.port, 9000);
    EXPECT_TRUE(settings.confirmEmail);
    EXPECT_EQ(settings.dataDirectory, "/home/ana/.local/share/talvo-server");
    EXPECT_EQ(settings.databasePath, "/home/ana/.local/share/talvo-server/talvo.sqlite3");

    Settings bad;
    // Each call has a single bad argument: a port that is not a number, an unknown option, a
    // secret that is too short, and a URL whose scheme is not HTTP.
    EXPECT_TRUE(parseSettings({"--port", "http"}, {}, bad));
    EXPECT_TRUE(parseSettings({"--bogus"}, {}, bad));
    EXPECT_TRUE(parseSettings({"--jwt-secret", "short"}, {}, bad));
    EXPECT_TRUE(parseSettings({"--transcribe-url", "ftp://127.0.0.1/v1"}, {}, bad));
    EXPECT_NE(settingsHelp().find("--confirm-email"), std::string::npos);
}

TEST(ServerSettingsTest, PlainHttpIsServedOnTheLoopbackOnlyUnlessAllowedOrOverTls) {
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
    };
    // The whole 127.x.x.x range counts as loopback, hence 127.0.0.53. The wildcard addresses, a
    // LAN address and a public name need either the explicit permission or a certificate with its
    // key.
    const Case cases[] = {
        {{"--host", "127.0.0.1"}, true},
        {{"--host", "127.0.0.53"}, true},
        {{"--host", "::1"}, true},
        {{"--host", "localhost"}, true},
        {{"--host", "0.0.0.0"}, false},
        {{"--host", "::"}, false},
        {{"--host", "192.168.1.20"}, false},
        {{"--host", "talvo.example.com"}, false},
        {{"--host", "0.0.0.0", "--allow-insecure-http", "1"}, true},
        {{"--host", "0.0.0.0", "--tls-cert", "chain.pem", "--tls-key", "key.pem"}, true},
    };
    for (const Case& c : cases) {
        Settings settings;
        const auto error = parseSettings(c.arguments, {{"HOME", "/home/ana"}}, settings);
        // arguments[1] is the host, used to label a failure, so each case must begin with "--host"
        // and its value.
        EXPECT_EQ(!error, c.accepted) << c.arguments[1] << ": " << error.value_or("");
        if (error) {
            // The message has to name the option that lifts the refusal, so that the user learns
            // how to proceed.
            EXPECT_NE(error->find("--allow-insecure-http"), std::string::npos) << *error;
        }
    }
    Settings halfTls;
    // A certificate without its key is refused even on the default host.
    EXPECT_TRUE(parseSettings({"--tls-cert", "chain.pem"}, {}, halfTls));
    Settings fromEnvironment;
    EXPECT_FALSE(parseSettings(
        {}, {{"TALVO_SERVER_HOST", "0.0.0.0"}, {"TALVO_SERVER_ALLOW_INSECURE_HTTP", "1"}},
        fromEnvironment));
}

// Four threads race to create the secret in an empty folder, and all must come away with the same
// one. A race may not show on one try, so it is repeated for 20 rounds, each starting from a
// deleted folder. The process id in the name keeps test runs at the same time apart.
TEST(ServerSettingsTest, ServersStartingTogetherOnOneFolderSignWithOneSecret) {
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("talvo-secret-" + std::to_string(::getpid()));
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Settings settings;
        settings.dataDirectory = folder.string();
        std::string secrets[4];
        std::vector<std::thread> servers;
        for (std::string& secret : secrets) {
            // secret refers to an element of the array, so each thread writes to its own slot and
            // needs no lock. The slots are read only after every thread has been joined.
            servers.emplace_back([&] { secret = loadOrCreateJwtSecret(settings); });
        }
        for (std::thread& server : servers) {
            server.join();
        }
        for (const std::string& secret : secrets) {
            EXPECT_EQ(secret, secrets[0]);
        }
        // A later call must load the stored secret, not make a new one. The folder then holds
        // exactly one entry, so the threads that lost the race have cleaned up after themselves.
        EXPECT_EQ(loadOrCreateJwtSecret(settings), secrets[0]);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
            << "a partial file was left behind";
    }
    std::filesystem::remove_all(folder);
}

// The expiry is exclusive: with exp 2000 the token is good at 1999 and expired at 2000. The checks
// after that use time 1000, so that expiry cannot be what refuses the token.
TEST(JwtTest, SignaturesAndExpiryAreChecked) {
    const std::string secret(40, 's');
    const std::string token = signJwt({{"sub", "u"}, {"exp", 2000}}, secret);
    EXPECT_TRUE(verifyJwt(token, secret, 1999).claims);
    EXPECT_EQ(verifyJwt(token, secret, 2000).failure, JwtFailure::expired);
    EXPECT_EQ(verifyJwt(token, std::string(40, 't'), 1000).failure, JwtFailure::badSignature);
    std::string tampered = token;
    // Flips the lowest bit of the payload's second character, so the signature no longer matches
    // what was signed.
    tampered[tampered.find('.') + 2] ^= 1;
    EXPECT_FALSE(verifyJwt(tampered, secret, 1000).claims);
    EXPECT_EQ(verifyJwt("a.b", secret, 1000).failure, JwtFailure::malformed);
    // A header whose "alg" is not a string is refused, not a crash of the server.
    for (const std::string header : {R"({"alg":19000000000})", R"({"alg":null})", "[]"}) {
        // The odd header replaces the real one before the first dot; payload and signature stay.
        // The signature would not match either, so expecting malformed also fixes that the header
        // is judged first.
        const std::string odd = base64UrlEncode(header) + token.substr(token.find('.'));
        EXPECT_EQ(verifyJwt(odd, secret, 1000).failure, JwtFailure::malformed) << header;
    }
    // Lengths 0 to 6 cover each remainder modulo 3 at least twice, which are the cases where
    // base64 ends differently.
    for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(text)), text);
    }
}

}  // namespace
}  // namespace talvo::server
