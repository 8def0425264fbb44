#pragma once

#include <string>

#include "runtime/Error.h"

namespace talvo {

// An absolute http(s) URL of a service, taken apart once so that every client reads the same
// scheme, host and port from it: the scheme folded to lower case, the port defaulted from it.
struct ServiceURL {
    std::string scheme;    // "http" or "https"
    std::string userInfo;  // "user:password" when the URL carries one; never logged
    std::string host;      // lower case, without the brackets of an IPv6 literal
    std::string port;      // the URL's, else 443 for https and 80 for http
    std::string path;      // the base path without a trailing '/', possibly empty

    bool secure() const { return scheme == "https"; }
    // Plain http is acceptable only to this machine.
    bool loopback() const;
    // "scheme://[user@]host[:port]/path", the port only when not the default: what requests are
    // built on.
    std::string base() const;
    // The same without the user information, for logs and messages.
    std::string forLog() const;
};

// Fails for anything but an absolute http or https URL with a host; a query or fragment is
// refused too, since request paths are appended to the base.
Expected<ServiceURL> parseServiceURL(const std::string& url);

}  // namespace talvo
