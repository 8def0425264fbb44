#pragma once

#include <string>

#include "account/SessionSource.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/Error.h"
#include "runtime/Task.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Why an export brought nothing to save.
struct DataExportError {
    enum class Kind {
        // No session could be had: nobody signed in, or the held one could not be renewed.
        session = 1,
        // The request never got an answer (offline, timed out, cancelled).
        transport,
        // Something answered, but not in HTTP.
        notHttp,
        // An HTTP answer other than 200.
        http,
    };

    Kind kind = Kind::http;
    long status = 0;          // `http`: the status code
    std::string description;  // `session`, `transport`: the failure's own description

    static DataExportError session(std::string description) {
        return {Kind::session, 0, std::move(description)};
    }
    static DataExportError transport(std::string description) {
        return {Kind::transport, 0, std::move(description)};
    }
    static DataExportError notHttp() { return {Kind::notHttp, 0, {}}; }
    static DataExportError http(long status) { return {Kind::http, status, {}}; }

    friend bool operator==(const DataExportError&, const DataExportError&) = default;
};

// The copy of everything the backend holds for the signed-in user. Main thread only.
class DataExport {
  public:
    virtual ~DataExport() = default;
    // The body of the backend's answer, byte for byte: it is saved as it came, never parsed.
    virtual Task<Expected<std::string, DataExportError>> fetch() = 0;
};

// Fetches the export from "/v1/me/export" with the session's bearer token. Main thread only.
class DataExportClient final : public DataExport {
  public:
    // An export grows with the account's events and is held in memory until it is saved, so the
    // answer may be far larger than any other, yet not unbounded.
    static constexpr std::size_t kMaxExportBytes = std::size_t{512} * 1024 * 1024;

    DataExportClient(SessionSource& sessions, const ServiceConfiguration& configuration);

    Task<Expected<std::string, DataExportError>> fetch() override;

  private:
    SessionSource& sessions_;
    const std::string endpoint_;
    const std::string endpointForLog_;
    const double timeoutSeconds_;
    ConnectionPool pool_;
    WeakOwner owner_;
};

}  // namespace talvo
