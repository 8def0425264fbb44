#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace talvo {

// The process-activity request that keeps the system from napping the process.
class ProcessActivity {
  public:
    // User-initiated activity that still allows idle system sleep.
    static constexpr std::uint64_t kUserInitiatedAllowingIdleSystemSleep = 0x00EFFFFF;

    virtual ~ProcessActivity() = default;
    // Returns an opaque token; the activity lasts while the token is held.
    virtual std::shared_ptr<void> beginActivity(std::uint64_t options,
                                                const std::string& reason) = 0;
};

}  // namespace talvo
