/*
 * Prepares the process before anything is composed: copies the environment into a map, points
 * logging at standard error and a file, and loads the service configuration from the settings file
 * and that map. It also turns SIGINT and SIGTERM into a call of a stop function on a dedicated
 * thread. The waiter's constructor blocks the signals, start() spawns the thread that waits for
 * them, and release() wakes and joins it.
 */
#include "composition/Process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/linux/LogFile.h"
#include "platform/linux/XdgDirectories.h"
#include "runtime/Log.h"
#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

constexpr Logger kLog("App");

// Sent to itself when the application ended for another reason, to release the waiting thread.
constexpr int kEndedOnItsOwn = SIGUSR1;

// The user's settings file, $XDG_CONFIG_HOME/talvo/settings.json, if there is one.
std::optional<std::string> readSettingsFile(const Environment& environment) {
    std::ifstream file(configDirectory(environment) / "settings.json");
    if (!file) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

LogLevel logLevelFromEnvironment(const Environment& environment) {
    const auto value = environment.find("TALVO_LOG_LEVEL");
    // Only the exact lower-case "debug" raises the level; unset or anything else means info.
    return value != environment.end() && value->second == "debug" ? LogLevel::debug
                                                                  : LogLevel::info;
}

}  // namespace

Environment environmentVariables() {
    Environment variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // The first '=' splits the entry, so "A=b=c" gives A the value "b=c".
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return variables;
}

std::filesystem::path configDirectory(const Environment& environment) {
    return xdgDirectory(environment, "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path dataDirectory(const Environment& environment) {
    return xdgDirectory(environment, "XDG_DATA_HOME", ".local/share");
}

Expected<ServiceConfiguration> prepareProcess(const Environment& environment) {
    // Started from a menu there is no terminal to read: the lines also go to a rotated file.
    const LogLevel level = logLevelFromEnvironment(environment);
    const auto logFile = std::make_shared<LogFileSink>(logDirectory(environment), level);
    setLogSink(std::make_shared<TeeLogSink>(std::make_shared<StderrLogSink>(level), logFile));
    // Asked once the sinks are installed, so the message can still reach standard error.
    if (const std::optional<std::string> problem = logFile->problem()) {
        kLog.error("no log file: %{public}s", *problem);
    }
    return loadServiceConfiguration(readSettingsFile(environment), environment);
}

TerminationWaiter::TerminationWaiter() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, kEndedOnItsOwn);
    // sigwait needs its signals blocked: unblocked, SIGINT would take its default action and end
    // the process before stop() could run.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

TerminationWaiter::~TerminationWaiter() {
    release();
}

void TerminationWaiter::start(std::function<void()> stop) {
    waiter_ = std::thread([signals = signals_, stop = std::move(stop)] {
        int received = 0;
        sigwait(&signals, &received);
        if (received == kEndedOnItsOwn) {
            return;
        }
        kLog.notice("signal %ld received — quitting", received);
        stop();
    });
}

void TerminationWaiter::release() {
    // Not joinable means never started or already joined, so the destructor may follow an explicit
    // release().
    if (!waiter_.joinable()) {
        return;
    }
    if (!released_) {
        released_ = true;
        // The waiter is still in sigwait when the application ended on its own.
        ::kill(::getpid(), kEndedOnItsOwn);
    }
    // If a termination signal woke the waiter first, this also waits for stop() to return.
    waiter_.join();
}

}  // namespace talvo
