/*
 * Keeps the routes in the order they were added and scans them one by one, so where two patterns
 * fit the same request the earlier one wins.
 */
#include "Routes.h"

namespace talvo::server {

namespace {

bool pathMatches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*') {
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == path;
}

}  // namespace

void RouteTable::add(Route route) {
    routes_.push_back(std::move(route));
}

RouteTable::Match RouteTable::find(const Request& request) const {
    Match match;
    for (const Route& route : routes_) {
        if (!pathMatches(route.path, request.path)) {
            continue;
        }
        if (route.method == "*" || route.method == request.method) {
            return {&route, true};
        }
        // Only the first path match is kept, as the fallback whose error shape a 405 answer uses.
        if (match.route == nullptr) {
            match.route = &route;
        }
    }
    return match;
}

}  // namespace talvo::server
