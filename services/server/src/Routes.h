#pragma once

#include <functional>
#include <string>
#include <vector>

#include "AuthService.h"
#include "HttpServer.h"

namespace talvo::server {

// Who may call a route, checked before its handler runs.
enum class Access {
    anyone,  // pages a browser opens: links in mails, sign-in redirects
    apiKey,  // the publishable key as "apikey", in a header or the query
    bearer,  // a valid access token; the handler is given its caller
};

// The shape of a route's error bodies, since each client reads its own API's.
enum class ErrorShape { auth, rest, backend };

struct Route {
    std::string method;  // or "*" for any
    std::string path;    // exact, or ending in "*" for that prefix and anything after it
    Access access;
    ErrorShape shape;
    // `caller` is set for bearer routes only.
    std::function<Response(const Request& request, const Caller* caller)> handler;
};

// Every route the server answers, each registered once by the service that owns it.
class RouteTable {
  public:
    void add(Route route);

    struct Match {
        const Route* route = nullptr;  // none: no route has this path
        bool methodAllowed = false;    // false: the path's routes take other methods
    };
    // The first route that takes the request's method and path; else the first with its path.
    Match find(const Request& request) const;

  private:
    std::vector<Route> routes_;
};

}  // namespace talvo::server
