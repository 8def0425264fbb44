#include "ModelServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include "Text.h"

namespace talvo::server {

namespace {

using Outcome = ModelServer::Reply::Outcome;

// Enough of a refusal's body to tell a wrong model name from a wrong key, not a page of
// someone else's error text.
constexpr std::size_t kExcerptBytes = 120;

// The start of `body` on one line of printable ASCII (so that it is valid in any JSON and any
// log), with the key blanked out: some servers quote the key back when they refuse it.
std::string excerpt(std::string body, const std::string& key) {
    if (!key.empty()) {
        const std::string blank = "[key]";
        for (std::size_t at = body.find(key); at != std::string::npos;
             at = body.find(key, at + blank.size())) {
            body.replace(at, key.size(), blank);
        }
    }
    std::string out;
    for (const char c : body) {
        if (out.size() == kExcerptBytes) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7f ? c : ' ';
    }
    return trimmed(out);
}

std::string whyNoAnswer(httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection:
        case httplib::Error::ConnectionTimeout:
            return "could not be reached";
        case httplib::Error::Read:
            return "stopped answering";
        case httplib::Error::Write:
            return "stopped taking the request";
        case httplib::Error::SSLConnection:
            return "failed the TLS handshake";
        case httplib::Error::SSLServerVerification:
            return "presented a certificate that could not be verified";
        default:
            return "failed (" + httplib::to_string(error) + ")";
    }
}

// Opens a connection for one exchange, lets `send` make the request and sorts out the result.
// A client per exchange: httplib's client serialises the requests made through it.
template <class Send>
ModelServer::Reply exchange(const std::string& origin, const std::string& key,
                            const ModelServer::Timeouts& timeouts, Send send) {
    using Seconds = std::chrono::duration<double>;
    httplib::Client client(origin);
    client.set_connection_timeout(Seconds(timeouts.connectSeconds));
    // Both apply to each wait on the socket, not to the whole exchange.
    client.set_read_timeout(Seconds(timeouts.idleSeconds));
    client.set_write_timeout(Seconds(timeouts.idleSeconds));
    httplib::Headers headers;
    if (!key.empty()) {
        headers.emplace("Authorization", "Bearer " + key);
    }
    httplib::Result result = send(client, headers);
    if (!result) {
        const bool unreachable = result.error() == httplib::Error::Connection ||
                                 result.error() == httplib::Error::ConnectionTimeout;
        return {unreachable ? Outcome::unreachable : Outcome::failed, "",
                whyNoAnswer(result.error())};
    }
    if (result->status < 200 || result->status > 299) {
        std::string reason = "answered HTTP " + std::to_string(result->status);
        if (const std::string start = excerpt(result->body, key); !start.empty()) {
            reason += ": " + start;
        }
        return {Outcome::failed, "", reason};
    }
    return {Outcome::answered, std::move(result->body), ""};
}

}  // namespace

std::optional<std::string> checkBaseURL(const std::string& url) {
    const std::size_t schemeEnd = url.find("://");
    const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::string scheme = schemeEnd == std::string::npos ? "" : url.substr(0, schemeEnd);
    const std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    if (!scheme.empty() && lowercase(scheme) != "http" && lowercase(scheme) != "https") {
        return "needs an http:// or https:// URL, not \"" + url + "\"";
    }
    if (authority.empty() || authority.find('@') != std::string::npos ||
        url.find_first_of("?# ") != std::string::npos) {
        return "needs a base URL such as http://127.0.0.1:8080/v1, not \"" + url + "\"";
    }
    return std::nullopt;
}

ModelServer::ModelServer(const std::string& baseURL, std::string key, Timeouts timeouts)
    : key_(std::move(key)), timeouts_(timeouts) {
    const std::size_t schemeEnd = baseURL.find("://");
    const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t pathStart = std::min(baseURL.find('/', hostStart), baseURL.size());
    // httplib only knows the scheme in lower case.
    origin_ =
        lowercase(baseURL.substr(0, hostStart)) + baseURL.substr(hostStart, pathStart - hostStart);
    basePath_ = baseURL.substr(pathStart);
    while (!basePath_.empty() && basePath_.back() == '/') {
        basePath_.pop_back();
    }
}

ModelServer::Reply ModelServer::postJson(const std::string& path, const std::string& body) const {
    return exchange(origin_, key_, timeouts_,
                    [&](httplib::Client& client, const httplib::Headers& headers) {
                        return client.Post(basePath_ + path, headers, body, "application/json");
                    });
}

ModelServer::Reply ModelServer::postForm(const std::string& path,
                                         std::vector<FormField> fields) const {
    httplib::MultipartFormDataItems items;
    items.reserve(fields.size());
    for (FormField& field : fields) {
        items.push_back({std::move(field.name), std::move(field.content), std::move(field.filename),
                         std::move(field.contentType)});
    }
    return exchange(origin_, key_, timeouts_,
                    [&](httplib::Client& client, const httplib::Headers& headers) {
                        return client.Post(basePath_ + path, headers, items);
                    });
}

}  // namespace talvo::server
