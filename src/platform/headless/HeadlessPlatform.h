#pragma once

#include "app/AppController.h"
#include "app/Platform.h"

namespace talvo {

// Stand-ins for the collaborators that have no platform adapter yet: the application starts,
// reports honestly that it can neither listen nor record, and waits.
AppComponents makeHeadlessComponents(MainQueue& queue);

// No napping to prevent here; the token only records that the request was made.
class HeadlessProcessActivity final : public ProcessActivity {
  public:
    std::shared_ptr<void> beginActivity(std::uint64_t options, const std::string& reason) override;
};

}  // namespace talvo
