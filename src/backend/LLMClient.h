#pragma once

#include <memory>

#include "account/SessionSource.h"
#include "backend/Assistant.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Sends a transcript to the backend's assist endpoint, alone or with a custom command's prompt,
// and returns the model's text. Holds no prompt text of its own. Main thread only.
class LLMClient final : public Assistant {
  public:
    LLMClient(SessionSource& sessions, const ServiceConfiguration& configuration);

    Task<Expected<std::string, AssistFailure>> generate(std::string transcript,
                                                        std::optional<std::string> prompt) override;

  private:
    SessionSource& sessions_;
    const std::string endpoint_;
    const std::string endpointForLog_;
    const double timeoutSeconds_;
    ConnectionPool session_;
    WeakOwner owner_;
};

}  // namespace talvo
