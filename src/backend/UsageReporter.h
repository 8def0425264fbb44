#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/SessionSource.h"
#include "backend/UsageReporting.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// What the installation says about itself.
class AppInfo {
  public:
    virtual ~AppInfo() = default;
    // An entry of the application's information, e.g. "CFBundleShortVersionString"; none when
    // missing.
    virtual std::optional<std::string> infoString(const std::string& key) = 0;
    virtual std::optional<std::string> bundleIdentifier() = 0;
    // Major, minor and patch numbers joined by ".".
    virtual std::string osVersion() = 0;
    virtual std::string localeIdentifier() = 0;
    virtual std::optional<std::string> languageCode() = 0;
    virtual std::string timeZoneIdentifier() = 0;
};

// The platform this build runs on, as usage events name it.
std::string_view runningPlatformName();

// Sends usage events to "/v1/events" with the installation envelope laid under them. Fire and
// forget: `report` returns at once; the send runs as a task of its own and its outcome is only
// ever logged at debug level.
class UsageReporter final : public UsageReporting {
  public:
    UsageReporter(MainQueue& queue, SessionSource& sessions, AppInfo& appInfo,
                  const ServiceConfiguration& configuration);

    void report(Json event) override;

    // The envelope, computed on first use and kept.
    const Json& baseEnvelope();

  private:
    Task<> send(std::string bytes);

    MainQueue& queue_;
    SessionSource& sessions_;
    AppInfo& appInfo_;
    const std::string endpoint_;
    const double timeoutSeconds_;
    std::optional<Json> envelope_;
    std::unique_ptr<ConnectionPool> pool_;
    WeakOwner owner_;
};

}  // namespace talvo
