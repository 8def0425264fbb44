// talvo-server: runs until SIGINT or SIGTERM, then stops accepting, finishes the requests in
// progress and closes the database. `talvo-server backup <file>` copies the store instead.

#include <csignal>
#include <iostream>
#include <map>

#include "Server.h"

extern char** environ;

int main(int argc, char** argv) {
    using namespace talvo::server;
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (const std::size_t equals = text.find('='); equals != std::string::npos) {
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::optional<std::string> backupFile;
    if (!arguments.empty() && arguments.front() == "backup") {
        if (arguments.size() < 2 || arguments[1].empty() || arguments[1].front() == '-') {
            std::cerr << "talvo-server: backup needs the file to write, as in\n"
                         "  talvo-server backup talvo-backup.sqlite3 [option value]...\n";
            return 2;
        }
        backupFile = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    Settings settings;
    if (auto error = parseSettings(arguments, environment, settings)) {
        std::cerr << "talvo-server: " << *error << "\n";
        return 2;
    }
    if (settings.showHelp) {
        std::cout << settingsHelp();
        return 0;
    }
    if (backupFile) {
        try {
            backupDatabase(settings.databasePath, *backupFile);
        } catch (const std::exception& failure) {
            std::cerr << "talvo-server: backup failed: " << failure.what() << "\n";
            return 1;
        }
        std::cerr << "talvo-server: " << settings.databasePath << " copied to " << *backupFile
                  << "\n";
        return 0;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        Server server(settings);
        server.start();
        server.preloadSpeechModels();
        // One write: scripts wait for this line and read the address from it, and stderr is
        // unbuffered, so a line written piece by piece can be read before its address is there.
        std::cerr << ("talvo-server: listening on " + server.url() + ", data in " +
                      settings.dataDirectory + "\n")
                  << std::flush;
        int received = 0;
        sigwait(&signals, &received);
        std::cerr << "talvo-server: stopping (signal " << received << ")" << std::endl;
        server.stop();
    } catch (const std::exception& failure) {
        std::cerr << "talvo-server: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
