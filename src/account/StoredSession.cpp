/*
 * Turns a JSON session into a `StoredSession`, or fails without handing out a partly filled one.
 * Required members are checked first, then the user id is parsed, and only then are fields copied
 * and the expiry worked out.
 */
#include "account/StoredSession.h"

namespace talvo {

Expected<StoredSession> decodeSession(const Json& body, SessionExpiry expiry, double now) {
    const auto string = [&](const Json& object, const char* member) -> std::optional<std::string> {
        auto found = object.find(member);
        return found != object.end() && found->is_string()
                   ? std::optional(found->get<std::string>())
                   : std::nullopt;
    };
    // The unchecked reads below rely on this test. `expires_in` is required even when `expires_at`
    // ends up being used.
    if (!body.is_object() || !string(body, "access_token") || !string(body, "refresh_token") ||
        !body.contains("expires_in") || !body["expires_in"].is_number() || !body.contains("user") ||
        !body["user"].is_object()) {
        return fail(kAuthClientErrorDomain, 0, "The account service's session is incomplete");
    }
    const std::optional<Uuid> userId = Uuid::parse(string(body["user"], "id").value_or(""));
    if (!userId) {
        return fail(kAuthClientErrorDomain, 0, "The account service's user has no valid id");
    }
    StoredSession stored;
    stored.session.accessToken = *string(body, "access_token");
    stored.session.userId = *userId;
    // A missing or non-string email is no failure; it leaves none.
    stored.session.email = string(body["user"], "email");
    stored.refreshToken = *string(body, "refresh_token");
    // The service's absolute expiry is on the service's clock; this machine's may differ. What
    // a stored session says was written by this machine, on its own clock.
    const bool storedAbsolute = expiry == SessionExpiry::storedAbsolute &&
                                body.contains("expires_at") && body["expires_at"].is_number();
    // With `now` 1000 and `expires_in` 3600 this gives 4600; a usable stored `expires_at` of 4000
    // stays 4000.
    stored.expiresAt =
        storedAbsolute ? body["expires_at"].get<double>() : now + body["expires_in"].get<double>();
    return stored;
}

}  // namespace talvo
