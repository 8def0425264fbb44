// The hosted service's auth API: sign-up, password and refresh grants, sessions, the user and the
// e-mail confirmation. The browser sign-in (authorize, consent, PKCE) is in AuthBrowserFlow.cpp.
// The rest stays together: every grant issues and rotates sessions and refresh tokens by the same
// rules, which are easier to keep right in one place.
#include "AuthService.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "Jwt.h"
#include "Routes.h"
#include "Text.h"
#include "platform/linux/AtomicFile.h"

namespace talvo::server {

using nlohmann::json;

namespace {

// Fills the string in place with bytes from libsodium's random generator, then encodes them. The
// callers here ask for 24 bytes, which become 32 characters that can stand in a link or a URL
// fragment without escaping.
std::string randomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return base64UrlEncode(raw);
}

// Hashing a password takes 64 MiB for a moment; as many at once as there are processors keeps
// the server's memory bounded however many sign in together, at no cost in throughput. Waiters
// go in the order they came, so that none waits far longer than the rest.
class PasswordWork {
  public:
    // Takes a ticket and waits until it is both next in line and there is room. With a limit of 2,
    // tickets 0 and 1 run at once; 2 and 3 wait, and when one ends only 2 passes, because admitted
    // is still 2.
    PasswordWork() {
        Slots& slots = shared();
        std::unique_lock lock(slots.mutex);
        const std::uint64_t ticket = slots.issued++;
        slots.turn.wait(lock,
                        [&] { return ticket == slots.admitted && slots.running < slots.limit; });
        ++slots.admitted;
        ++slots.running;
        // Admitting this ticket makes the next one eligible, and there may be room for it already.
        // A waiter that woke too early has gone back to sleep, so without this wake-up it could
        // sleep on beside a free slot.
        slots.turn.notify_all();
    }
    // Gives the slot back at the end of the scope, also when an exception leaves it. The lock is
    // dropped before waking the others, so that they don't wake only to wait for the mutex. All
    // are woken because just one of them, not known here, holds the next ticket.
    ~PasswordWork() {
        Slots& slots = shared();
        {
            std::lock_guard lock(slots.mutex);
            --slots.running;
        }
        slots.turn.notify_all();
    }
    // A copy would give back a slot it never took, and running would fall below the true count.
    PasswordWork(const PasswordWork&) = delete;
    PasswordWork& operator=(const PasswordWork&) = delete;

  private:
    struct Slots {
        std::mutex mutex;
        std::condition_variable turn;
        std::uint64_t issued = 0;
        // The ticket that may go in next; it trails issued by the number of those still waiting.
        std::uint64_t admitted = 0;
        unsigned running = 0;
        // hardware_concurrency may answer 0 when the number is unknown; a limit of 0 would leave
        // every caller waiting for ever.
        const unsigned limit = std::max(1U, std::thread::hardware_concurrency());
    };
    static Slots& shared() {
        // One set of slots for the whole process, shared by sign-ups and sign-ins. It is made at
        // the first use, which the language guards against two threads at once.
        static Slots slots;
        return slots;
    }
};

Response json200(const json& body) {
    return Response{200, "application/json", body.dump()};
}

// Parses without exceptions: malformed text comes back as a discarded value. Valid JSON that is
// not an object, such as [] or 3, is refused too, so that callers can look up members straight
// away.
std::optional<json> parseBody(const Request& request) {
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        return std::nullopt;
    }
    return body;
}

}  // namespace

// Builds a random (version 4) UUID from 16 random bytes; the same function names users and
// sessions.
std::string randomUuid() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // The high four bits of byte 6 hold the version, 4, and the top two bits of byte 8 hold the
    // variant, binary 10. Bytes of 0xFF there become 0x4F and 0xBF, which leaves 122 random bits.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 dashes and the closing NUL.
    char out[37];
    std::snprintf(out, sizeof out,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// Writes an error in one of two shapes, chosen by the API version the client names in its header.
// The x-sb-error-code header carries the textual code in both, so a client can read it without
// knowing the shape.
Response authError(const Request& request, int status, const std::string& code,
                   const std::string& message) {
    Response response{status, "application/json", ""};
    const std::string version = request.header("x-supabase-api-version");
    // Dates written year first sort as text in the order of time, so a plain string comparison is
    // enough: "2024-06-30" gets the newer shape, "2023-12-31" the older one.
    if (!version.empty() && version >= "2024-01-01") {
        response.body = errorBody({{"code", code}, {"message", message}});
        response.headers.emplace_back("X-Supabase-Api-Version", "2024-01-01");
    } else {
        // In the older shape "code" is the HTTP status as a number and the textual code moves to
        // "error_code"; in the newer one "code" is the text itself.
        response.body = errorBody({{"code", status}, {"error_code", code}, {"msg", message}});
    }
    response.headers.emplace_back("x-sb-error-code", code);
    return response;
}

AuthService::AuthService(Database& database, const Settings& settings, std::string jwtSecret,
                         std::string publicURL, std::function<long long()> clock)
    : database_(database),
      settings_(settings),
      jwtSecret_(std::move(jwtSecret)),
      publicURL_(std::move(publicURL)),
      clock_(std::move(clock)) {}

// Can run at every start, since each statement skips what exists; for the same reason, editing a
// column here does not change a table already made. Times are whole seconds since 1970. NULL
// carries meaning: no email_confirmed_at is an unconfirmed address, no password_hash an account
// that cannot use the password grant, no revoked_at a refresh token still usable, no parent the
// first token of its session.
void AuthService::migrate(Database& database) {
    database.execute(R"(
        CREATE TABLE IF NOT EXISTS users (
            id TEXT PRIMARY KEY,
            email TEXT NOT NULL UNIQUE,
            password_hash TEXT,
            email_confirmed_at INTEGER,
            confirmation_sent_at INTEGER,
            confirmation_token TEXT,
            last_sign_in_at INTEGER,
            provider TEXT NOT NULL DEFAULT 'email',
            user_metadata TEXT NOT NULL DEFAULT '{}',
            created_at INTEGER NOT NULL,
            updated_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS sessions (
            id TEXT PRIMARY KEY,
            user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
            created_at INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS refresh_tokens (
            token TEXT PRIMARY KEY,
            session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
            parent TEXT,
            revoked_at INTEGER,
            created_at INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id);
        CREATE TABLE IF NOT EXISTS flow_states (
            id TEXT PRIMARY KEY,
            code_challenge TEXT NOT NULL,
            code_challenge_method TEXT NOT NULL,
            redirect_to TEXT NOT NULL,
            user_id TEXT,
            auth_code TEXT UNIQUE,
            created_at INTEGER NOT NULL);
    )");
}

// Seconds since 1970, from the clock given to the constructor or, when that is empty, from the
// system. Expiry, reuse and mail limits all read it, so a fixed clock makes them repeatable.
long long AuthService::now() const {
    if (clock_) {
        return clock_();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void AuthService::addRoutes(RouteTable& routes) {
    using Handler = Response (AuthService::*)(const Request&);
    struct Entry {
        const char* method;
        const char* path;
        Access access;
        Handler handler;
    };
    // Access here is only the gate before the handler. The handlers for /logout and /user check
    // the bearer token themselves, so that they can answer in this API's own error shapes.
    const Entry entries[] = {
        {"POST", "/signup", Access::apiKey, &AuthService::signUp},
        {"POST", "/token", Access::apiKey, &AuthService::token},
        {"POST", "/logout", Access::apiKey, &AuthService::logout},
        {"POST", "/resend", Access::apiKey, &AuthService::resend},
        {"GET", "/user", Access::apiKey, &AuthService::user},
        // Opened by the browser, which has no key to send.
        {"GET", "/verify", Access::anyone, &AuthService::verify},
        {"GET", "/authorize", Access::anyone, &AuthService::authorize},
        {"GET", "/consent", Access::anyone, &AuthService::consentPage},
        {"POST", "/consent", Access::anyone, &AuthService::consent},
    };
    for (const Entry& entry : entries) {
        // The handler pointer is copied into the lambda because the table is gone when this
        // function returns. The service itself is captured by pointer, so it must outlive the
        // routes.
        routes.add({entry.method, std::string("/auth/v1") + entry.path, entry.access,
                    ErrorShape::auth,
                    [this, handler = entry.handler](const Request& request, const Caller*) {
                        return (this->*handler)(request);
                    }});
    }
    // The hosted service answers any other path or method here with its own 404.
    routes.add({"*", "/auth/v1/*", Access::apiKey, ErrorShape::auth,
                [](const Request& request, const Caller*) {
                    return authError(request, 404, "not_found", "Not found");
                }});
}

// Builds the user object that clients see from one row, or JSON null when there is no such user;
// user() tests for that null. The row indexes follow the column order of the SELECT, so the two
// must change together.
json AuthService::userJson(const std::string& userId) {
    const auto rows = database_.query(
        "SELECT id, email, email_confirmed_at, confirmation_sent_at, last_sign_in_at, provider, "
        "user_metadata, created_at, updated_at FROM users WHERE id = ?",
        {userId});
    if (rows.empty()) {
        return nullptr;
    }
    const SqlRow& row = rows[0];
    // Read without a check because the schema declares these columns NOT NULL; the three nullable
    // times below are tested first, and left out of the object when absent.
    const std::string email = *text(row[1]);
    const std::string provider = *text(row[5]);
    const std::string created = rfc3339(*integer(row[7]));
    json user = {{"id", userId},
                 {"aud", "authenticated"},
                 {"role", "authenticated"},
                 {"email", email},
                 {"phone", ""}};
    if (auto confirmed = integer(row[2])) {
        user["email_confirmed_at"] = rfc3339(*confirmed);
        user["confirmed_at"] = rfc3339(*confirmed);
    }
    if (auto sent = integer(row[3])) {
        user["confirmation_sent_at"] = rfc3339(*sent);
    }
    if (auto signedIn = integer(row[4])) {
        user["last_sign_in_at"] = rfc3339(*signedIn);
    }
    user["app_metadata"] = {{"provider", provider}, {"providers", json::array({provider})}};
    user["user_metadata"] = json::parse(*text(row[6]), nullptr, false);
    // There is no table of identities: the single one is derived from the user's row, with the
    // user's id as its own.
    user["identities"] = json::array({{{"identity_id", userId},
                                       {"id", userId},
                                       {"user_id", userId},
                                       {"identity_data",
                                        {{"email", email},
                                         {"email_verified", integer(row[2]).has_value()},
                                         {"phone_verified", false},
                                         {"sub", userId}}},
                                       {"provider", provider},
                                       {"created_at", created},
                                       {"updated_at", created},
                                       {"email", email}}});
    user["created_at"] = created;
    user["updated_at"] = rfc3339(*integer(row[8]));
    user["is_anonymous"] = false;
    return user;
}

// Stores a new usable token for the session. It does not revoke the parent: refreshGrant does that
// just before, in the same transaction, so that a session keeps one usable token through a
// rotation.
std::string AuthService::issueRefreshToken(const std::string& sessionId,
                                           const std::optional<std::string>& parent) {
    const std::string token = randomToken(24);
    database_.query(
        "INSERT INTO refresh_tokens (token, session_id, parent, created_at) VALUES (?, ?, ?, ?)",
        {token, sessionId, parent ? SqlValue(*parent) : SqlValue(nullptr),
         static_cast<std::int64_t>(now())});
    return token;
}

// Opens a session and stamps the sign-in time, but issues no token; callers follow it with
// issueRefreshToken. A refresh does not come through here, so it leaves last_sign_in_at as it was.
std::string AuthService::startSession(const std::string& userId) {
    const std::string sessionId = randomUuid();
    database_.query("INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)",
                    {sessionId, userId, static_cast<std::int64_t>(now())});
    database_.query("UPDATE users SET last_sign_in_at = ?, updated_at = ? WHERE id = ?",
                    {static_cast<std::int64_t>(now()), static_cast<std::int64_t>(now()), userId});
    return sessionId;
}

// Signs an access token and wraps it with the refresh token and the user. It writes nothing to the
// database, so the session and the refresh token must be stored before. The user must exist too,
// as the members of its object are read without a check.
Response AuthService::sessionResponse(const std::string& userId, const std::string& sessionId,
                                      const std::string& refreshToken, const std::string& method) {
    // Read afresh each time, so a refreshed access token carries the user's present e-mail and
    // metadata rather than those at sign-in.
    const json user = userJson(userId);
    const long long issued = now();
    // Computed once, so the signed "exp" and the answer's "expires_at" agree: issued at
    // 1,800,000,000 with a lifetime of 3,600 gives 1,800,003,600.
    const long long expires = issued + settings_.accessTokenLifetimeSeconds;
    const json claims = {{"iss", publicURL_ + "/auth/v1"},
                         {"sub", userId},
                         {"aud", "authenticated"},
                         {"exp", expires},
                         {"iat", issued},
                         {"email", user["email"]},
                         {"phone", ""},
                         {"app_metadata", user["app_metadata"]},
                         {"user_metadata", user["user_metadata"]},
                         {"role", "authenticated"},
                         {"aal", "aal1"},
                         {"amr", json::array({{{"method", method}, {"timestamp", issued}}})},
                         {"session_id", sessionId},
                         {"is_anonymous", false}};
    return json200({{"access_token", signJwt(claims, jwtSecret_)},
                    {"token_type", "bearer"},
                    {"expires_in", settings_.accessTokenLifetimeSeconds},
                    {"expires_at", expires},
                    {"refresh_token", refreshToken},
                    {"user", user}});
}

// Sets a new confirmation token and writes the mail holding its link to the outbox folder. The
// user has one token column, so a new mail ends the link of the one before. The sent time stored
// here is what signUp and resend measure their 60 seconds from.
void AuthService::writeConfirmation(const std::string& userId, const std::string& email,
                                    const std::string& redirectTo) {
    const std::string token = randomToken(24);
    database_.query(
        "UPDATE users SET confirmation_token = ?, confirmation_sent_at = ?, updated_at = ? "
        "WHERE id = ?",
        {token, static_cast<std::int64_t>(now()), static_cast<std::int64_t>(now()), userId});
    std::string link = publicURL_ + "/auth/v1/verify?token=" + token + "&type=signup";
    if (!redirectTo.empty()) {
        link += "&redirect_to=" + redirectTo;
    }
    const std::filesystem::path outbox = std::filesystem::path(settings_.dataDirectory) / "outbox";
    // Whole or not at all, and an error when it cannot be written: a mail cut short by a full
    // disk would be a confirmation the user waits for in vain. Callers hold a transaction, so
    // the token above is not kept either.
    const auto written =
        replaceFileAtomically(outbox / (std::to_string(now()) + "-" + userId + ".eml"),
                              "To: " + email + "\nSubject: Confirm your signup\n\n" +
                                  "Follow this link to confirm your account:\n" + link + "\n",
                              S_IRUSR | S_IWUSR, S_IRWXU);
    if (!written) {
        // Thrown rather than returned, so that the caller's transaction is abandoned and the
        // client is not told that a mail is on its way.
        throw std::system_error(static_cast<int>(written.error().code), std::generic_category(),
                                written.error().description);
    }
}

// Checks the input from cheapest to dearest, then takes one of two paths: an address already known
// is answered without hashing anything, and a new one is hashed and stored. With confirmation on,
// the answer is the user alone; otherwise it is a full session.
Response AuthService::signUp(const Request& request) {
    const auto body = parseBody(request);
    if (!body) {
        return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    }
    const std::string email = lowercase(stringMember(*body, "email"));
    const std::string password = stringMember(*body, "password");
    if (!plausibleEmail(email)) {
        return authError(request, 400, "validation_failed",
                         "Unable to validate email address: invalid format");
    }
    if (password.empty()) {
        return authError(request, 400, "validation_failed", "Signup requires a valid password");
    }
    if (password.size() > 72) {
        return authError(request, 400, "validation_failed",
                         "Password cannot be longer than 72 characters");
    }
    if (password.size() < 6) {
        Response response =
            authError(request, 422, "weak_password", "Password should be at least 6 characters.");
        // The finished body is parsed and extended, so the reasons are added at the top level
        // whichever error shape the client's version chose.
        json weak = json::parse(response.body);
        weak["weak_password"] = {{"reasons", json::array({"length"})}};
        response.body = weak.dump();
        return response;
    }
    const std::string redirectTo = request.queryValue("redirect_to");
    const json metadata =
        body->contains("data") && (*body)["data"].is_object() ? (*body)["data"] : json::object();

    const auto existing = database_.query(
        "SELECT id, email_confirmed_at, confirmation_sent_at FROM users WHERE email = ?", {email});
    if (!existing.empty()) {
        const std::string userId = *text(existing[0][0]);
        if (integer(existing[0][1])) {
            if (!settings_.confirmEmail) {
                return authError(request, 422, "user_already_exists", "User already registered");
            }
            // Says nothing about whether the address is registered.
            json hidden = userJson(userId);
            hidden["id"] = randomUuid();
            hidden["identities"] = json::array();
            return json200(hidden);
        }
        const auto sent = integer(existing[0][2]);
        // A mail sent 45 seconds ago gives a wait of 15 seconds; at 60 exactly a new one may go.
        if (sent && now() - *sent < 60) {
            return authError(request, 429, "over_email_send_rate_limit",
                             "For security purposes, you can only request this after " +
                                 std::to_string(60 - (now() - *sent)) + " seconds.");
        }
        // Signing up again before confirming only sends a new mail. The password and metadata of
        // this second request are not stored; those of the first remain.
        database_.transaction([&] { writeConfirmation(userId, email, redirectTo); });
        return json200(userJson(userId));
    }

    char hash[crypto_pwhash_STRBYTES];
    // Taken only now, so that refused requests and known addresses never queue for a slot.
    const PasswordWork work;
    const bool cheap = settings_.cheapPasswordHashes;
    // The result is text that holds the salt and the cost limits beside the hash. Verifying needs
    // no setting, and hashes made at either cost go on working when the setting changes. A
    // non-zero answer usually means the memory could not be had.
    if (crypto_pwhash_str(
            hash, password.data(), password.size(),
            cheap ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
            cheap ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return authError(request, 500, "unexpected_failure", "Unexpected failure");
    }
    const std::string userId = randomUuid();
    // Read once, so that the creation, update and confirmation times of a new account are equal.
    const auto stamp = static_cast<std::int64_t>(now());
    // One transaction: a write refused half-way (a full disk) leaves no account behind that a
    // second try would find "already registered".
    return database_.transaction([&]() -> Response {
        try {
            database_.query(
                "INSERT INTO users (id, email, password_hash, email_confirmed_at, user_metadata, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                {userId, email, std::string(hash),
                 settings_.confirmEmail ? SqlValue(nullptr) : SqlValue(stamp), metadata.dump(),
                 stamp, stamp});
        } catch (const StorageError& error) {
            if (error.failure != StorageFailure::conflict) {
                throw;  // a full disk, say: not the address's fault
            }
            // Another request registered the address in between.
            return authError(request, 422, "user_already_exists", "User already registered");
        }
        // No session before the address is confirmed: the user is returned without tokens, and
        // signs in by the mailed link or later by password.
        if (settings_.confirmEmail) {
            writeConfirmation(userId, email, redirectTo);
            return json200(userJson(userId));
        }
        const std::string sessionId = startSession(userId);
        return sessionResponse(userId, sessionId, issueRefreshToken(sessionId, std::nullopt),
                               "password");
    });
}

// The grant type comes from the query string and its parameters from the JSON body, which must
// therefore parse before the type is even looked at.
Response AuthService::token(const Request& request) {
    const auto body = parseBody(request);
    if (!body) {
        return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    }
    const std::string grant = request.queryValue("grant_type");
    if (grant == "password") {
        return passwordGrant(request, *body);
    }
    if (grant == "refresh_token") {
        return refreshGrant(request, *body);
    }
    if (grant == "pkce") {
        return pkceGrant(request, *body);
    }
    return authError(request, 400, "invalid_credentials", "unsupported_grant_type");
}

Response AuthService::passwordGrant(const Request& request, const json& body) {
    const std::string email = lowercase(stringMember(body, "email"));
    const std::string password = stringMember(body, "password");
    if (email.empty()) {
        return authError(request, 400, "validation_failed",
                         "An email address or phone number is required");
    }
    const auto rows = database_.query(
        "SELECT id, password_hash, email_confirmed_at FROM users WHERE email = ?", {email});
    // One answer for an unknown address, an account without a password and a wrong password, so
    // the text does not say which it was.
    const auto invalid = [&] {
        return authError(request, 400, "invalid_credentials", "Invalid login credentials");
    };
    if (rows.empty() || !text(rows[0][1])) {
        return invalid();
    }
    const std::string hash = *text(rows[0][1]);
    bool verified = false;
    {
        // The inner block gives the slot back as soon as the hash is checked, so others don't wait
        // for the database work below.
        const PasswordWork work;
        verified = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    }
    if (!verified) {
        return invalid();
    }
    // Asked only after the password matched, so that someone without the password gets the general
    // answer and does not learn the account's state.
    if (!integer(rows[0][2])) {
        return authError(request, 400, "email_not_confirmed", "Email not confirmed");
    }
    const std::string userId = *text(rows[0][0]);
    const std::string sessionId = startSession(userId);
    return sessionResponse(userId, sessionId, issueRefreshToken(sessionId, std::nullopt),
                           "password");
}

// Exchanges a refresh token for a new pair. Each token is meant for one use, but a client may
// retry after losing an answer or send two refreshes at once, so some reuse is tolerated; other
// reuse ends the session.
Response AuthService::refreshGrant(const Request& request, const json& body) {
    const std::string presented = stringMember(body, "refresh_token");
    if (presented.empty()) {
        return Response{
            400, "application/json",
            json{{"error", "invalid_request"}, {"error_description", "refresh_token required"}}
                .dump()};
    }
    // Tokens issued here have 32 characters, so one this short cannot be in the table and the
    // query is spared.
    if (presented.size() < 12) {
        return authError(request, 400, "validation_failed", "Refresh token is not valid");
    }
    struct Outcome {
        std::optional<Response> failure;
        std::string userId, sessionId, token;
    };
    // Reading, revoking and issuing form one transaction, so a failure part-way cannot leave the
    // old token revoked with no successor. Failures come back as a value and not an exception,
    // because the deletion of a session below must be kept.
    const Outcome outcome = database_.transaction([&]() -> Outcome {
        // The join means that a token whose session is gone is simply not found.
        const auto rows = database_.query(
            "SELECT t.session_id, t.revoked_at, s.user_id FROM refresh_tokens t "
            "JOIN sessions s ON s.id = t.session_id WHERE t.token = ?",
            {presented});
        if (rows.empty()) {
            return {authError(request, 400, "refresh_token_not_found",
                              "Invalid Refresh Token: Refresh Token Not Found"),
                    "", "", ""};
        }
        const std::string sessionId = *text(rows[0][0]);
        const std::string userId = *text(rows[0][2]);
        const auto revokedAt = integer(rows[0][1]);
        // The usual case: first use. The token is revoked, not deleted, so that a later reuse can
        // be recognised, and its successor records it as parent.
        if (!revokedAt) {
            database_.query("UPDATE refresh_tokens SET revoked_at = ? WHERE token = ?",
                            {static_cast<std::int64_t>(now()), presented});
            return {std::nullopt, userId, sessionId, issueRefreshToken(sessionId, presented)};
        }
        const auto active = database_.query(
            "SELECT token, parent FROM refresh_tokens WHERE session_id = ? AND revoked_at IS NULL",
            {sessionId});
        // Say A was exchanged for B. A again returns B however late, since B's parent is A and B
        // is still unused: the client probably never received it. Once B has become C, A is no
        // longer the predecessor and passes only within the reuse interval, counted from A's own
        // revocation.
        const bool predecessor = !active.empty() && text(active[0][1]) == presented;
        const bool recent = now() - *revokedAt < settings_.refreshTokenReuseIntervalSeconds;
        if (!active.empty() && (predecessor || recent)) {
            // Hands out the token already active instead of issuing another, so that parallel
            // refreshes end up holding the same one.
            return {std::nullopt, userId, sessionId, *text(active[0][0])};
        }
        // A token used twice outside the tolerance: treat the session as stolen.
        database_.query("DELETE FROM sessions WHERE id = ?", {sessionId});
        return {authError(request, 400, "refresh_token_already_used",
                          "Invalid Refresh Token: Already Used"),
                "", "", ""};
    });
    if (outcome.failure) {
        return *outcome.failure;
    }
    // Runs after the transaction has ended: it only reads the user and signs.
    return sessionResponse(outcome.userId, outcome.sessionId, outcome.token, "password");
}

// Judges the bearer token by its signature, expiry and claims alone, without the database. Whether
// the session still exists is a separate question, which user() asks for itself.
std::optional<Caller> AuthService::authenticate(const Request& request) const {
    const std::string authorization = request.header("authorization");
    // rfind from position 0 can only match at the start, so this is a prefix test; the 7 below is
    // the length of "Bearer " with its space.
    if (authorization.rfind("Bearer ", 0) != 0) {
        return std::nullopt;
    }
    // Not const on purpose of the lookup below: on a non-const object a missing "sub" reads as
    // null and is refused, while the const operator requires the member to exist.
    VerifiedJwt verified = verifyJwt(authorization.substr(7), jwtSecret_, now());
    if (!verified.claims || verified.claims->value("role", "") != "authenticated" ||
        !(*verified.claims)["sub"].is_string()) {
        return std::nullopt;
    }
    const json& claims = *verified.claims;
    return Caller{claims["sub"].get<std::string>(), claims.value("session_id", ""), claims};
}

// Says why authenticate refused a request. It is meant to be called only after such a refusal: a
// good token would be reported as "invalid" here, as the claims are not looked at.
std::string AuthService::rejection(const Request& request) const {
    const std::string authorization = request.header("authorization");
    if (authorization.rfind("Bearer ", 0) != 0) {
        return "missing";
    }
    return verifyJwt(authorization.substr(7), jwtSecret_, now()).failure == JwtFailure::expired
               ? "expired"
               : "invalid";
}

Response AuthService::logout(const Request& request) {
    // An absent scope means global, but one present and empty is refused by the check below.
    const std::string scope = request.query.count("scope") ? request.queryValue("scope") : "global";
    if (scope != "global" && scope != "local" && scope != "others") {
        return authError(request, 400, "validation_failed",
                         "Unsupported logout scope \"" + scope + "\"");
    }
    const auto caller = authenticate(request);
    if (!caller) {
        const std::string why = rejection(request);
        if (why == "missing") {
            return authError(request, 401, "no_authorization",
                             "This endpoint requires a Bearer token");
        }
        return authError(request, 403, "bad_jwt",
                         why == "expired" ? "invalid JWT: unable to parse or verify signature, "
                                            "token has invalid claims: token is expired"
                                          : "invalid JWT: unable to parse or verify signature");
    }
    // Deleting the session is the whole sign-out: its refresh tokens no longer join to anything in
    // refreshGrant. "local" ends this session, "others" keeps only this one, and global ends them
    // all. Nothing left to delete still answers 204.
    if (scope == "local") {
        database_.query("DELETE FROM sessions WHERE id = ? AND user_id = ?",
                        {caller->sessionId, caller->userId});
    } else if (scope == "others") {
        database_.query("DELETE FROM sessions WHERE user_id = ? AND id <> ?",
                        {caller->userId, caller->sessionId});
    } else {
        database_.query("DELETE FROM sessions WHERE user_id = ?", {caller->userId});
    }
    return Response{204, "application/json", ""};
}

Response AuthService::resend(const Request& request) {
    const auto body = parseBody(request);
    if (!body) {
        return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    }
    const std::string type = stringMember(*body, "type");
    const std::string email = lowercase(stringMember(*body, "email"));
    if ((type != "signup" && type != "email_change" && type != "sms" && type != "phone_change") ||
        email.empty()) {
        return authError(request, 400, "validation_failed",
                         "Missing one of these types: signup, email_change, sms, phone_change");
    }
    const auto rows = database_.query(
        "SELECT id, email_confirmed_at, confirmation_sent_at FROM users WHERE email = ?", {email});
    // Only an unconfirmed sign-up leads to a mail. An unknown or confirmed address, and the other
    // accepted types, fall through to the same empty object that a sent mail gets.
    if (type == "signup" && !rows.empty() && !integer(rows[0][1])) {
        const auto sent = integer(rows[0][2]);
        // Shares the stored time with signUp, so the mail of the sign-up itself counts: asking
        // again 20 seconds after it gives a wait of 40.
        if (sent && now() - *sent < 60) {
            return authError(request, 429, "over_email_send_rate_limit",
                             "For security purposes, you can only request this after " +
                                 std::to_string(60 - (now() - *sent)) + " seconds.");
        }
        database_.transaction([&] {
            writeConfirmation(*text(rows[0][0]), email, request.queryValue("redirect_to"));
        });
    }
    return json200(json::object());
}

// Goes further than the token: the session must still be in the table, so a signed-out client is
// refused here even while its access token has time left.
Response AuthService::user(const Request& request) {
    const auto caller = authenticate(request);
    if (!caller) {
        if (rejection(request) == "missing") {
            return authError(request, 401, "no_authorization",
                             "This endpoint requires a Bearer token");
        }
        return authError(request, 403, "bad_jwt",
                         "invalid JWT: unable to parse or verify signature");
    }
    const auto sessions =
        database_.query("SELECT 1 FROM sessions WHERE id = ?", {caller->sessionId});
    if (sessions.empty()) {
        return authError(request, 403, "session_not_found",
                         "Session from session_id claim in JWT does not exist");
    }
    const json user = userJson(caller->userId);
    if (user.is_null()) {
        return authError(request, 403, "user_not_found",
                         "User from sub claim in JWT does not exist");
    }
    return json200(user);
}

// Opened from the mailed link. Without a redirect the outcome is shown as text or an error; with
// one, the browser is sent on with the outcome in the URL fragment, which browsers do not send to
// the server they are redirected to.
Response AuthService::verify(const Request& request) {
    const std::string token = request.queryValue("token");
    const std::string redirectTo = request.queryValue("redirect_to");
    const auto rows =
        token.empty()
            ? std::vector<SqlRow>{}
            : database_.query("SELECT id FROM users WHERE confirmation_token = ?", {token});
    if (rows.empty()) {
        if (redirectTo.empty()) {
            return authError(request, 403, "otp_expired", "Email link is invalid or has expired");
        }
        return Response{
            303,
            "text/plain",
            "",
            {{"Location", redirectTo + "#error=access_denied&error_code=otp_expired&"
                                       "error_description=Email+link+is+invalid+or+has+expired"}}};
    }
    const std::string userId = *text(rows[0][0]);
    // Clearing the token makes the link good for one use: opening it again finds no row and is
    // answered as invalid or expired.
    database_.query(
        "UPDATE users SET email_confirmed_at = ?, confirmation_token = NULL, updated_at = ? "
        "WHERE id = ?",
        {static_cast<std::int64_t>(now()), static_cast<std::int64_t>(now()), userId});
    if (redirectTo.empty()) {
        return Response{200, "text/plain",
                        "Your e-mail address is confirmed. You can sign in now.\n"};
    }
    const std::string sessionId = startSession(userId);
    // Takes the values from the ordinary session answer, so that a session begun by link has the
    // same tokens and expiry as one begun by password; only the recorded method, "otp", differs.
    const json session = json::parse(
        sessionResponse(userId, sessionId, issueRefreshToken(sessionId, std::nullopt), "otp").body);
    // The tokens need no escaping here: they are base64url text, with dots between the parts of
    // the access token.
    const std::string fragment =
        "access_token=" + session["access_token"].get<std::string>() +
        "&expires_at=" + std::to_string(session["expires_at"].get<long long>()) +
        "&expires_in=" + std::to_string(session["expires_in"].get<long long>()) +
        "&refresh_token=" + session["refresh_token"].get<std::string>() +
        "&token_type=bearer&type=signup";
    return Response{303, "text/plain", "", {{"Location", redirectTo + "#" + fragment}}};
}

}  // namespace talvo::server
