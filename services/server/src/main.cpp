// talvo-server: runs until SIGINT or SIGTERM, then stops accepting, finishes the requests in
// progress and closes the database.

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
    Settings settings;
    if (auto error =
            parseSettings(std::vector<std::string>(argv + 1, argv + argc), environment, settings)) {
        std::cerr << "talvo-server: " << *error << "\n";
        return 2;
    }
    if (settings.showHelp) {
        std::cout << settingsHelp();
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
