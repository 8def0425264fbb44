// The browser sign-in of the auth API: the authorize redirect, the local consent page that stands
// in for the provider's, and the PKCE grant that ends the flow.
#include <sodium.h>

#include <map>
#include <regex>
#include <string>

#include "AuthService.h"
#include "Jwt.h"
#include "Text.h"

namespace talvo::server {

using nlohmann::json;

namespace {

// Carries a sign-in through a row of flow_states, the only state the steps share. authorize stores
// the challenge and the return address and sends the browser to the consent page, whose form posts
// to consent. That step ties a user and a one-time code to the row and redirects back with the
// code, and pkceGrant trades the code and its verifier for a session. A row with no user_id is
// still waiting for consent; once it has one, only its auth_code leads to it.
constexpr long long kFlowStateLifetimeSeconds = 300;

// Both kinds of quote are replaced as well, so the result can stand inside a quoted attribute, as
// it does in consentPage. Working character by character keeps the output from being escaped
// twice: "<" gives "&lt;", not "&amp;lt;".
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Works on bytes, so a UTF-8 letter becomes several escapes: "é" gives "%C3%A9" and a space gives
// "%20". The bytes must be unsigned, since isalnum is undefined for negative values other than EOF
// and a negative value would print as more than two hex digits.
std::string urlEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string withQuery(const std::string& url, const std::string& query) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

// The lower limit of 43 is the length of a 32-byte SHA-256 digest in base64url without padding;
// "=" is not among the accepted characters.
bool validChallenge(const std::string& challenge) {
    static const std::regex pattern("^[A-Za-z0-9._~-]{43,128}$");
    return std::regex_match(challenge, pattern);
}

std::string sha256Base64Url(const std::string& text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return base64UrlEncode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A form body (application/x-www-form-urlencoded) as a map.
std::map<std::string, std::string> formFields(const std::string& body) {
    // A repeated name keeps its last value, since each pair is assigned over the one before.
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at <= body.size()) {
        const std::size_t amp = body.find('&', at);
        const std::string pair =
            body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const std::size_t equals = pair.find('=');
        // Empty pairs, from an empty body, "&&" or a trailing "&", are skipped. A name without "="
        // is kept with an empty value: "a=1&b" gives a as "1" and b as "".
        if (!pair.empty()) {
            fields[percentDecode(pair.substr(0, equals), true)] =
                equals == std::string::npos ? "" : percentDecode(pair.substr(equals + 1), true);
        }
        if (amp == std::string::npos) {
            break;
        }
        at = amp + 1;
    }
    return fields;
}

}  // namespace

// The browser's first stop: the flow is remembered with its challenge, and the local consent
// page stands in for the provider's.
Response AuthService::authorize(const Request& request) {
    const std::string provider = request.queryValue("provider");
    const std::string challenge = request.queryValue("code_challenge");
    // Lowercased before it is checked and stored, so "S256" and "s256" are one method and
    // pkceGrant can compare with "s256" alone. A missing method is refused rather than given a
    // default.
    std::string method = lowercase(request.queryValue("code_challenge_method"));
    const std::string redirectTo = request.queryValue("redirect_to");
    if (provider != "google") {
        return authError(request, 400, "validation_failed", "Unsupported provider: " + provider);
    }
    if (challenge.empty() || !validChallenge(challenge) ||
        (method != "s256" && method != "plain")) {
        return authError(request, 400, "validation_failed",
                         "PKCE flow requires code_challenge and code_challenge_method");
    }
    if (redirectTo.empty()) {
        return authError(request, 400, "validation_failed", "redirect_to is required");
    }
    const std::string flow = randomUuid();
    // user_id and auth_code are not set here; consent fills both in together.
    database_.query(
        "INSERT INTO flow_states (id, code_challenge, code_challenge_method, redirect_to, "
        "created_at) VALUES (?, ?, ?, ?, ?)",
        {flow, challenge, method, redirectTo, static_cast<std::int64_t>(now())});
    return Response{
        302, "text/plain", "", {{"Location", publicURL_ + "/auth/v1/consent?flow=" + flow}}};
}

// Shows the form only while the flow waits for consent; an unknown flow and one already allowed
// both get the 404 page.
Response AuthService::consentPage(const Request& request) {
    const std::string flow = request.queryValue("flow");
    const auto rows = database_.query(
        "SELECT redirect_to FROM flow_states WHERE id = ? AND user_id IS NULL", {flow});
    if (rows.empty()) {
        return Response{404, "text/html; charset=utf-8",
                        "<!doctype html><title>Talvo sign-in</title><p>This sign-in link has "
                        "expired. Start again from Talvo.</p>"};
    }
    // The hidden field carries the flow id into the post, where consent reads it from the body.
    // formnovalidate lets Cancel go through with the required e-mail field empty.
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sign in with Google "
        "(local)</title></head><body><h1>Sign in with Google</h1>"
        "<p>This local server stands in for Google. Choose the account to sign in with.</p>"
        "<form method=\"post\" action=\"/auth/v1/consent\">"
        "<input type=\"hidden\" name=\"flow\" value=\"" +
        htmlEscape(flow) +
        "\">"
        "<label>E-mail <input type=\"email\" name=\"email\" required></label> "
        "<button name=\"decision\" value=\"allow\">Continue</button> "
        "<button name=\"decision\" value=\"deny\" formnovalidate>Cancel</button>"
        "</form></body></html>";
    return Response{200, "text/html; charset=utf-8", page};
}

Response AuthService::consent(const Request& request) {
    const auto fields = formFields(request.body);
    const auto field = [&](const char* name) {
        auto found = fields.find(name);
        return found == fields.end() ? std::string() : found->second;
    };
    const std::string flow = field("flow");
    const auto rows = database_.query(
        "SELECT redirect_to, created_at FROM flow_states WHERE id = ? AND user_id IS NULL", {flow});
    if (rows.empty()) {
        return consentPage(request);
    }
    const std::string redirectTo = *text(rows[0][0]);
    // Anything but "allow" counts as a refusal, a missing decision included. The row is deleted,
    // so the same flow cannot be allowed afterwards.
    if (field("decision") != "allow") {
        database_.query("DELETE FROM flow_states WHERE id = ?", {flow});
        return Response{302,
                        "text/plain",
                        "",
                        {{"Location", withQuery(redirectTo,
                                                "error=access_denied&error_code=access_denied&"
                                                "error_description=" +
                                                    urlEncode("The user denied the request"))}}};
    }
    // The lookup and the insert below both use the lowercased form, so a different capitalisation
    // does not make a second user.
    const std::string email = lowercase(field("email"));
    if (!plausibleEmail(email)) {
        return consentPage(request);
    }
    // Lookup and insert share one transaction, so that the user is found or created as one step.
    const std::string userId = database_.transaction([&] {
        const auto existing = database_.query("SELECT id FROM users WHERE email = ?", {email});
        if (!existing.empty()) {
            return *text(existing[0][0]);
        }
        const std::string id = randomUuid();
        const auto stamp = static_cast<std::int64_t>(now());
        database_.query(
            "INSERT INTO users (id, email, email_confirmed_at, provider, created_at, updated_at) "
            "VALUES (?, ?, ?, 'google', ?, ?)",
            {id, email, stamp, stamp, stamp});
        return id;
    });
    // The code is a fresh value, not the flow id, which has already been seen in the consent
    // page's address.
    const std::string code = randomUuid();
    // Setting user_id also closes the flow to the consent page: posting the form a second time no
    // longer finds the row.
    database_.query("UPDATE flow_states SET user_id = ?, auth_code = ? WHERE id = ?",
                    {userId, code, flow});
    return Response{302, "text/plain", "", {{"Location", withQuery(redirectTo, "code=" + code)}}};
}

Response AuthService::pkceGrant(const Request& request, const json& body) {
    const std::string code = stringMember(body, "auth_code");
    const std::string verifier = stringMember(body, "code_verifier");
    if (code.empty() || verifier.empty()) {
        return authError(request, 400, "validation_failed",
                         "invalid request: both auth code and code verifier should be non-empty");
    }
    // Either failure holds the answer to send, or it is empty and userId names the user to sign
    // in.
    struct Flow {
        std::optional<Response> failure;
        std::string userId;
    };
    // Refusals are returned as values, not thrown, so the lambda ends normally after the row is
    // deleted. A wrong verifier therefore uses up the code, and the flow must start again from
    // authorize.
    const Flow flow = database_.transaction([&]() -> Flow {
        const auto rows = database_.query(
            "SELECT id, code_challenge, code_challenge_method, user_id, created_at FROM "
            "flow_states "
            "WHERE auth_code = ?",
            {code});
        if (rows.empty()) {
            return {authError(request, 404, "flow_state_not_found",
                              "invalid flow state, no valid flow state found"),
                    ""};
        }
        // Single use, whatever the outcome.
        database_.query("DELETE FROM flow_states WHERE id = ?", {*text(rows[0][0])});
        // The age counts from authorize, so time spent on the consent page is included. Exactly
        // 300 seconds still passes; 301 is refused.
        if (now() - *integer(rows[0][4]) > kFlowStateLifetimeSeconds) {
            return {authError(request, 422, "flow_state_expired",
                              "invalid flow state, flow state has expired"),
                    ""};
        }
        const std::string challenge = *text(rows[0][1]);
        // With "s256" the stored challenge is the hash of the verifier; with "plain" it is the
        // verifier itself.
        const std::string expected =
            *text(rows[0][2]) == "s256" ? sha256Base64Url(verifier) : verifier;
        // sodium_memcmp reads the same number of bytes from both sides, so the lengths must be
        // found equal first. It takes constant time for a given length, whichever bytes differ.
        if (expected.size() != challenge.size() ||
            sodium_memcmp(expected.data(), challenge.data(), expected.size()) != 0) {
            return {authError(request, 400, "bad_code_verifier",
                              "code challenge does not match previously saved code verifier"),
                    ""};
        }
        return {std::nullopt, *text(rows[0][3])};
    });
    if (flow.failure) {
        return *flow.failure;
    }
    // Reached only when every check has passed. The session comes first because the refresh token
    // is issued for its id.
    const std::string sessionId = startSession(flow.userId);
    return sessionResponse(flow.userId, sessionId, issueRefreshToken(sessionId, std::nullopt),
                           "oauth");
}

}  // namespace talvo::server
