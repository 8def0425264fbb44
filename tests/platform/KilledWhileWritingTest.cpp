#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/linux/FilePreferences.h"
#include "platform/linux/LinuxSecretStore.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Two values the writer swaps between, large enough that a write takes a while to land.
const std::string kOld(256 * 1024, 'o');
const std::string kNew(256 * 1024, 'n');

// Each landed write replaces the file with a new one.
ino_t inode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct Writer {
    const char* name;
    // A store on `path`, opened as at the application's start, and how it writes `value` under
    // one key.
    std::function<std::function<void(const std::string&)>(const fs::path&)> open;
    // What a fresh store on `path` reads under that key.
    std::function<std::optional<std::string>(const fs::path&)> read;
};

// A process killed at any moment of writing leaves the file as it was or as it was to be, never
// torn: the next start reads one of the two values.
void killWhileWriting(const Writer& writer) {
    std::mt19937 random(20261213);
    const fs::path folder = fs::path(::testing::TempDir()) / ("killed-" + std::string(writer.name));
    fs::remove_all(folder);
    const fs::path path = folder / "talvo" / "file.json";
    const fs::path temporary = path.string() + ".new";
    writer.open(path)(kOld);
    int killedMidway = 0;
    int readNew = 0;
    for (int round = 0; round < 25; ++round) {
        // A write killed last round left its new file: this round's must be its own.
        fs::remove(temporary);
        const ino_t before = inode(path);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Says when its store is open, then writes without end, swapping the two values,
            // until killed; never returns into the test runner.
            try {
                const auto write = writer.open(path);
                (void)!::write(started[1], "w", 1);
                for (bool next = true;; next = !next) {
                    write(next ? kNew : kOld);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(started[1]);
        pollfd ready{started[0], POLLIN, 0};
        char writing = 0;
        const bool began = ::poll(&ready, 1, 10'000) == 1 && ::read(started[0], &writing, 1) == 1;
        ::close(started[0]);
        if (!began) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << writer.name << ": the writer did not start";
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (round % 2 == 0) {
            // Killed once the new file is there: inside a write.
            while (!fs::exists(temporary) && std::chrono::steady_clock::now() < deadline) {
            }
        } else {
            // Killed at a moment after its first write has landed.
            while (inode(path) == before && std::chrono::steady_clock::now() < deadline) {
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution(0, 30000)(random)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        killedMidway += fs::exists(temporary);
        const std::optional<std::string> value = writer.read(path);
        readNew += value == kNew;
        ASSERT_TRUE(value == kOld || value == kNew)
            << writer.name << " torn after round " << round << ": "
            << (value ? std::to_string(value->size()) + " bytes" : "unreadable");
    }
    // The kills must have landed inside writes, and after some finished ones, for the check
    // above to mean anything.
    EXPECT_GT(killedMidway, 0) << writer.name;
    EXPECT_GT(readNew, 0) << writer.name;
}

TEST(KilledWhileWritingTest, ThePreferencesAreTheOldOrTheNewNeverTorn) {
    killWhileWriting(
        {"preferences",
         [](const fs::path& path) -> std::function<void(const std::string&)> {
             auto preferences = std::make_shared<FilePreferences>(path);
             return [preferences](const std::string& value) {
                 preferences->setData("hotkey.fnSubstitute", value);
             };
         },
         [](const fs::path& path) { return FilePreferences(path).data("hotkey.fnSubstitute"); }});
}

TEST(KilledWhileWritingTest, TheSecretsAreTheOldOrTheNewNeverTorn) {
    killWhileWriting({"secrets",
                      [](const fs::path& path) -> std::function<void(const std::string&)> {
                          auto secrets = std::make_shared<FileSecretStore>(path);
                          return [secrets](const std::string& value) {
                              (void)secrets->write("sb-auth-token", value);
                          };
                      },
                      [](const fs::path& path) -> std::optional<std::string> {
                          Expected<std::optional<std::string>> read =
                              FileSecretStore(path).read("sb-auth-token");
                          return read ? *read : std::nullopt;
                      }});
}

}  // namespace
}  // namespace talvo
