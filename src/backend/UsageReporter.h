#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/SessionSource.h"
#include "backend/UsageEvents.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"
#include "shell/AppInfo.h"

namespace talvo {

// Sends usage events to "/v1/events" with the installation envelope laid under them. Fire and
// forget: `report` returns at once; the send runs as a task of its own and its outcome is only
// ever logged at debug level.
class UsageReporter final : public UsageEvents {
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
