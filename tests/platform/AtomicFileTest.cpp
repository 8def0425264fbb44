/*
 * Drives replaceFileAtomically on real files below a temporary folder and looks at the outcome
 * through stat and by reading back. The cases cover folders made along the way, a folder that
 * cannot be made, and a path with no folder part.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/linux/AtomicFile.h"

namespace talvo {
namespace {

class AtomicFileTest : public ::testing::Test {
  protected:
    ~AtomicFileTest() override { std::filesystem::remove_all(folder); }

    static std::string contentsOf(const std::filesystem::path& path) {
        std::ostringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    }

    // The process id keeps test processes running side by side out of each other's folder, which
    // the destructor deletes whole.
    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                   ("talvo-atomic-" + std::to_string(::getpid()));
};

TEST_F(AtomicFileTest, MakesMissingFoldersWithTheirModeAndLeavesExistingOnesAlone) {
    const std::filesystem::path path = folder / "a" / "b" / "file";
    ASSERT_TRUE(replaceFileAtomically(path, "one", S_IRUSR | S_IWUSR, S_IRWXU));
    struct stat made {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700U);

    ::chmod(path.parent_path().c_str(), 0755);
    // The folder now has a mode other than the one passed in, so a second write that applied
    // S_IRWXU again would turn 0755 back into 0700 and show here.
    ASSERT_TRUE(replaceFileAtomically(path, "two", S_IRUSR | S_IWUSR, S_IRWXU));
    ASSERT_EQ(::stat(path.parent_path().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0755U);
    EXPECT_EQ(contentsOf(path), "two");
}

TEST_F(AtomicFileTest, AFolderThatCannotBeMadeIsReportedWithItsOwnError) {
    std::filesystem::create_directories(folder);
    // A regular file stands where a folder is needed, which gives ENOTDIR for any user, root
    // included.
    std::ofstream(folder / "plain") << "a file, not a folder";
    const auto written =
        replaceFileAtomically(folder / "plain" / "inner" / "file", "x", S_IRUSR | S_IWUSR, S_IRWXU);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOTDIR);
    EXPECT_NE(
        written.error().description.find("cannot create " + (folder / "plain" / "inner").string()),
        std::string::npos)
        << written.error().description;
}

TEST_F(AtomicFileTest, ABareFileNameIsWrittenInTheWorkingFolder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const auto written = replaceFileAtomically("bare", "x", S_IRUSR | S_IWUSR, S_IRWXU);
    // Restored before the assertion, which would leave the test body on failure with the process
    // still inside a folder about to be deleted.
    std::filesystem::current_path(before);
    ASSERT_TRUE(written) << written.error().description;
    EXPECT_EQ(contentsOf(folder / "bare"), "x");
}

}  // namespace
}  // namespace talvo
