// Transcription time of talvo-server over loopback, model loading excluded: a warm-up request
// loads the models, then each WAV is sent `rounds` times and the median wall time printed as
// "<file> <audio seconds> <median ms>".
// Usage: talvo_transcribe_bench [--rounds N] [--workers N] file.wav...

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Server.h"

// Starts a server inside this process, signs up one user through its HTTP interface and uses that
// bearer token to post each file to the transcribe route. Each file gets one untimed request and
// then the timed rounds, one after another on a single client. A file too short to be a WAV is
// skipped and turns the exit status to 1, while a failed request ends the whole run at once.
int main(int argc, char** argv) {
    using namespace talvo::server;
    using nlohmann::json;
    int rounds = 3;
    unsigned workers = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
            // At least one round is kept, because the median below indexes into the list of times
            // and an empty list has no element to read.
            rounds = std::max(1, std::stoi(argv[++i]));
        } else if (std::string(argv[i]) == "--workers" && i + 1 < argc) {
            workers = unsigned(std::stoul(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    const auto directory = std::filesystem::temp_directory_path() /
                           ("talvo-transcribe-bench-" + std::to_string(::getpid()));
    Settings settings;
    // Port 0 lets the system pick a free port; start() returns the real one, which the client
    // needs.
    settings.port = 0;
    settings.dataDirectory = directory.string();
    settings.databasePath = (directory / "talvo.sqlite3").string();
    settings.transcribeWorkers = workers;
    Server server(settings);
    const unsigned short port = server.start();
    httplib::Client client("127.0.0.1", port);
    // The first request also waits for the models to load, so the client is given ten minutes for
    // an answer.
    client.set_read_timeout(600, 0);
    auto signedUp =
        client.Post("/auth/v1/signup", {{"apikey", settings.publishableKey}},
                    json{{"email", "bench@example.com"}, {"password", "correct horse 42"}}.dump(),
                    "application/json");
    const httplib::Headers bearer = {
        {"Authorization",
         "Bearer " + json::parse(signedUp->body)["access_token"].get<std::string>()}};

    // The clock stops as soon as the response is in, so checking and parsing the answer are not
    // part of the figure.
    const auto send = [&](const std::string& body) {
        const auto start = std::chrono::steady_clock::now();
        auto response = client.Post("/v1/transcribe", bearer, body, "audio/wav");
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!response || response->status != 200) {
            std::fprintf(stderr, "transcription failed: %s\n",
                         response ? response->body.c_str() : "no answer");
            std::exit(1);
        }
        return std::pair{ms, json::parse(response->body)["text"].get<std::string>()};
    };
    int status = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), {});
        if (body.size() < 44) {
            std::fprintf(stderr, "%s: not a WAV\n", file.c_str());
            status = 1;
            continue;
        }
        send(body);  // warm-up: loads the models on the first file
        std::vector<double> times;
        std::string text;
        for (int r = 0; r < rounds; ++r) {
            auto [ms, words] = send(body);
            times.push_back(ms);
            text = words;
        }
        // Sorting puts the median in the middle: index 1 of 3 rounds, and for an even count such
        // as 4 the upper middle one, index 2.
        std::sort(times.begin(), times.end());
        // The length is worked out from the file size: 320044 bytes less 44 is 320000, which at
        // 32000 bytes a second prints as 10.00.
        std::printf("%s %.2f %.1f\n", file.c_str(), double(body.size() - 44) / 32000.0,
                    times[times.size() / 2]);
        std::fprintf(stderr, "%s: %s\n", file.c_str(), text.c_str());
    }
    // The server's database lies in this directory, so the server stops before it is removed.
    server.stop();
    std::filesystem::remove_all(directory);
    return status;
}
