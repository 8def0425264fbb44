/*
 * Exercises FileSecretStore on a real file: values are written, replaced and erased, seen through
 * a second store on the same path, and recovered after the file has been damaged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/LinuxSecretStore.h"

namespace talvo {
namespace {

class FileSecretStoreTest : public ::testing::Test {
  protected:
    ~FileSecretStoreTest() override { std::filesystem::remove_all(folder); }

    std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                   ("talvo-secrets-" + std::to_string(::getpid()));
    std::filesystem::path path = folder / "secrets.json";
    // Members are initialised in the order declared, so folder and path must stay above the store
    // that is built from them.
    FileSecretStore store{path};
};

TEST_F(FileSecretStoreTest, KeepsValuesInAFileOnlyTheUserCanRead) {
    // The outer dereference takes the value out of the Expected: a file that does not exist yet is
    // a successful read of nothing, not an error.
    EXPECT_EQ(*store.read("sb-local-auth-token"), std::nullopt);
    ASSERT_TRUE(store.write("sb-local-auth-token", R"({"refresh_token":"r1"})"));
    ASSERT_TRUE(store.write("other", "x"));
    ASSERT_TRUE(store.write("sb-local-auth-token", R"({"refresh_token":"r2"})"));

    struct stat file {};
    struct stat directory {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.c_str(), &directory), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600U);
    EXPECT_EQ(directory.st_mode & 0777, 0700U);

    FileSecretStore reopened(path);
    EXPECT_EQ(*reopened.read("sb-local-auth-token"), R"({"refresh_token":"r2"})");
    ASSERT_TRUE(reopened.erase("sb-local-auth-token"));
    EXPECT_TRUE(reopened.erase("never stored"));
    // The first store sees what the second one erased, so reads must reflect the file and not a
    // copy kept since opening.
    EXPECT_EQ(*store.read("sb-local-auth-token"), std::nullopt);
    EXPECT_EQ(*store.read("other"), "x");
}

TEST_F(FileSecretStoreTest, AnUnreadableFileIsAnErrorUntilItIsReplaced) {
    std::filesystem::create_directories(folder);
    std::ofstream(path) << "{half a file";
    EXPECT_FALSE(store.read("key"));
    // Writing does not need the old contents to parse; it replaces the damaged file, and reads
    // work again.
    ASSERT_TRUE(store.write("key", "value"));
    EXPECT_EQ(*store.read("key"), "value");
}

}  // namespace
}  // namespace talvo
