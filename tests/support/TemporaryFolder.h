#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace talvo::testing {

// A folder of the test's own, removed with everything in it when the test ends.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        static std::atomic<int> next = 0;
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("talvo-" + std::to_string(::getpid()) + "-" + std::to_string(++next));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace talvo::testing
