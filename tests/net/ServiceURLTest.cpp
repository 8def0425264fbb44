/*
 * Runs a table of service URLs through parseServiceURL and compares each part of the result, then
 * checks the form for logs and a list of inputs that must be refused. Scheme and host come out in
 * lower case, the port is filled in from the scheme when the URL has none, and the path loses its
 * trailing slash.
 */
#include <gtest/gtest.h>

#include "net/ServiceURL.h"

namespace talvo {
namespace {

TEST(ServiceURLTest, OneParseForEveryClient) {
    struct Case {
        std::string url;
        std::string scheme, host, port, path, base;
    };
    const Case cases[] = {
        {"HTTPS://Api.Talvo.app", "https", "api.talvo.app", "443", "", "https://api.talvo.app"},
        {"https://api.talvo.app:8443/base/", "https", "api.talvo.app", "8443", "/base",
         "https://api.talvo.app:8443/base"},
        {"Http://127.0.0.1:8787", "http", "127.0.0.1", "8787", "", "http://127.0.0.1:8787"},
        {"http://[::1]/", "http", "::1", "80", "", "http://[::1]"},
        {"https://user:pw@host.test", "https", "host.test", "443", "", "https://user:pw@host.test"},
    };
    for (const Case& c : cases) {
        const Expected<ServiceURL> parsed = parseServiceURL(c.url);
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed->host, c.host) << c.url;
        EXPECT_EQ(parsed->port, c.port) << c.url;
        EXPECT_EQ(parsed->path, c.path) << c.url;
        EXPECT_EQ(parsed->base(), c.base) << c.url;
        EXPECT_EQ(parsed->secure(), c.scheme == "https") << c.url;
    }
    // base() keeps user:pw, so logging must go through forLog(), which drops it.
    EXPECT_EQ(parseServiceURL("https://user:pw@host.test/x")->forLog(), "https://host.test/x");
    for (const char* invalid : {"", "host.test", "ftp://host.test", "https://", "https://:443",
                                "https://host:", "https://host:99999", "https://host:12a",
                                "https://[::1", "https://host/?q=1", "https://host/#f"}) {
        EXPECT_FALSE(parseServiceURL(invalid)) << invalid;
    }
}

}  // namespace
}  // namespace talvo
