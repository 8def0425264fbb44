#pragma once

#include <string>
#include <utility>
#include <vector>

#include "account/HostedServiceClient.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// The hosted service's data API (under "/rest/v1"), as the user the service client has signed
// in, in schema "public". A token the service refuses as expired costs one refresh and one more
// try. Main thread only; the service client outlives it.
class HostedDataClient {
  public:
    // Errors the data API answered with: the HTTP status as the code, its message as the text.
    static constexpr const char* kErrorDomain = "PostgrestError";

    explicit HostedDataClient(HostedServiceClient& service) : service_(service) {}

    // Fails when nobody is signed in; a non-2xx answer fails with the status as the code and the
    // service's message as the text.
    Task<Expected<HttpResponse>> send(
        std::string method, std::string pathAndQuery, std::string body = {},
        std::vector<std::pair<std::string, std::string>> headers = {});

  private:
    HostedServiceClient& service_;
    WeakOwner owner_;
};

}  // namespace talvo
