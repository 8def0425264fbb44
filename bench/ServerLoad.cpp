// Throughput of talvo-server on loopback: 16 concurrent clients sign in with passwords for 10 s,
// then select their commands for 10 s; then 32 clients send usage events for 10 s. Prints
// requests per second and latency percentiles. With a folder made by tests/support/make-test-ca.sh
// as the fourth argument, the same over the server's own TLS.
// Usage: talvo_server_load [seconds per phase] [clients] [event clients] [TLS folder]

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Server.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
// Sent as the apikey header on sign-up, sign-in and the command requests; the event posts carry
// only the bearer token.
constexpr const char* kKey = "sb_publishable_TalvoLocalDevelopmentKey0000000";

// Used twice over: each worker thread fills its own, and runPhase merges them into one for the
// phase. A failed request counts in all three fields, so latenciesMs holds one entry per request.
struct PhaseResult {
    std::size_t requests = 0;
    std::size_t failures = 0;
    std::vector<double> latenciesMs;
};

// Runs `clients` threads that each call request(i) back to back, so a client has one request in
// flight at a time. The callable is shared by all threads and must bear concurrent calls; i tells
// it which account to use. It must not throw, since an exception leaving a thread ends the
// process.
template <class Request>
PhaseResult runPhase(int clients, double seconds, Request request) {
    PhaseResult total;
    std::mutex mutex;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; the
        // rest outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            PhaseResult mine;
            // The deadline is checked only between requests: one begun just before it runs to its
            // end and is counted.
            while (Clock::now() < end) {
                const auto start = Clock::now();
                const bool ok = request(i);
                mine.latenciesMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                ++mine.requests;
                mine.failures += ok ? 0 : 1;
            }
            // Taken once per thread, after its last request, so that the clients never wait for
            // each other while being timed.
            std::lock_guard lock(mutex);
            total.requests += mine.requests;
            total.failures += mine.failures;
            total.latenciesMs.insert(total.latenciesMs.end(), mine.latenciesMs.begin(),
                                     mine.latenciesMs.end());
        });
    }
    // total may be read without the lock only once every thread has merged its share.
    for (auto& thread : threads) {
        thread.join();
    }
    return total;
}

// Takes the result by value because it sorts the latencies. The rate divides all requests, failed
// ones included, by the nominal length of the phase.
void report(const char* name, PhaseResult result, double seconds) {
    std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
    const auto percentile = [&](double p) {
        // Without this, size() - 1 would wrap around for a phase with no requests.
        if (result.latenciesMs.empty()) {
            return 0.0;
        }
        // The rank is rounded down: with 200 latencies, p99 gives 0.99 * 199 = 197.01, so index
        // 197, and p50 gives index 99.
        const auto index =
            static_cast<std::size_t>(p * static_cast<double>(result.latenciesMs.size() - 1));
        return result.latenciesMs[index];
    };
    std::printf("%-8s %8.1f requests/s  p50 %7.2f ms  p99 %7.2f ms  (%zu requests, %zu failed)\n",
                name, static_cast<double>(result.requests) / seconds, percentile(0.50),
                percentile(0.99), result.requests, result.failures);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo::server;
    const double seconds = argc > 1 ? std::stod(argv[1]) : 10;
    const int clients = argc > 2 ? std::stoi(argv[2]) : 16;
    const int eventClients = argc > 3 ? std::stoi(argv[3]) : 32;
    // Both kinds of phase index the same accounts from 0, so the larger count is needed: 16 and 32
    // clients make 32 accounts, of which the first 16 sign in and select.
    const int accounts = std::max(clients, eventClients);
    const std::string tlsFolder = argc > 4 ? argv[4] : "";

    // The process id keeps simultaneous runs from sharing a database.
    const auto directory = std::filesystem::temp_directory_path() /
                           ("talvo-server-load-" + std::to_string(::getpid()));
    Settings settings;
    // Port 0 asks the system for a free port; the address below is built from the one start()
    // returns.
    settings.port = 0;
    settings.dataDirectory = directory.string();
    settings.databasePath = (directory / "talvo.sqlite3").string();
    if (!tlsFolder.empty()) {
        settings.tlsCertificateFile = tlsFolder + "/server.pem";
        settings.tlsKeyFile = tlsFolder + "/server.key";
    }
    Server server(settings);
    const unsigned short port = server.start();
    const std::string address =
        (tlsFolder.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port);
    const auto makeClient = [&] {
        auto made = std::make_unique<httplib::Client>(address);
        if (!tlsFolder.empty()) {
            // The server's certificate comes from a test authority, which the client has to be
            // told about to accept it.
            made->set_ca_cert_path(tlsFolder + "/ca.pem");
        }
        return made;
    };

    // One account per client, each with a few commands.
    std::vector<std::string> tokens(static_cast<std::size_t>(accounts));
    for (int i = 0; i < accounts; ++i) {
        const auto owned = makeClient();
        httplib::Client& client = *owned;
        const std::string email = "load" + std::to_string(i) + "@example.com";
        auto response = client.Post("/auth/v1/signup", {{"apikey", kKey}},
                                    json{{"email", email}, {"password", "correct horse 42"}}.dump(),
                                    "application/json");
        const json session = json::parse(response->body);
        // The select and event phases use this sign-up token; those returned in the sign-in phase
        // are not kept.
        tokens[static_cast<std::size_t>(i)] = session["access_token"];
        json rows = json::array();
        for (int k = 0; k < 5; ++k) {
            rows.push_back({{"name", "Command " + std::to_string(k)},
                            {"letter", std::to_string(k)},
                            {"prompt", "Do thing " + std::to_string(k)},
                            {"sort_order", k}});
        }
        client.Post(
            "/rest/v1/commands",
            {{"apikey", kKey}, {"Authorization", "Bearer " + tokens[static_cast<std::size_t>(i)]}},
            rows.dump(), "application/json");
    }

    // A thread_local is not captured by the lambda below: each worker thread sees its own pointer,
    // null at first. Since runPhase starts new threads, every phase opens new connections, and
    // they close as its threads end.
    thread_local std::unique_ptr<httplib::Client> client;
    // The client is made on a thread's first request, inside the timed section, so connecting and
    // any TLS handshake count in that request's latency; later ones reuse the connection.
    const auto connection = [&]() -> httplib::Client& {
        if (!client) {
            client = makeClient();
            client->set_keep_alive(true);
            // As libcurl does; otherwise a POST body waits for the headers' delayed ACK.
            client->set_tcp_nodelay(true);
        }
        return *client;
    };

    std::printf("talvo-server load: %d clients, %.0f s per phase, 2 cores%s\n", clients, seconds,
                tlsFolder.empty() ? "" : ", over TLS");
    // The phase runs to its end as an argument, before report prints, so phases never overlap.
    report("sign-in",
           runPhase(clients, seconds,
                    [&](int i) {
                        auto response = connection().Post(
                            "/auth/v1/token?grant_type=password", {{"apikey", kKey}},
                            json{{"email", "load" + std::to_string(i) + "@example.com"},
                                 {"password", "correct horse 42"}}
                                .dump(),
                            "application/json");
                        // A request that got no response is false here and counts as failed,
                        // without reading a status.
                        return response && response->status == 200;
                    }),
           seconds);
    report("select",
           runPhase(clients, seconds,
                    [&](int i) {
                        auto response = connection().Get(
                            "/rest/v1/"
                            "commands?select=id,user_id,name,prompt,letter,sort_order&order=sort_"
                            "order.asc.nullslast",
                            {{"apikey", kKey},
                             {"Authorization", "Bearer " + tokens[static_cast<std::size_t>(i)]}});
                        return response && response->status == 200;
                    }),
           seconds);
    // Serialized once and only read by the threads, so building the JSON adds nothing to the
    // measured time.
    const std::string event = json{
        {"app_version", "1.0"}, {"platform", "linux"},  {"os_version", "Debian 12"},
        {"locale", "en_US"},    {"language", "en"},     {"timezone", "UTC"},
        {"audio_seconds", 4.2}, {"transcribe_ms", 480}, {"pasted_length", 64},
        {"success", true}}.dump();
    std::printf("%d event clients\n", eventClients);
    report("events",
           runPhase(eventClients, seconds,
                    [&](int i) {
                        auto response = connection().Post(
                            "/v1/events",
                            {{"Authorization", "Bearer " + tokens[static_cast<std::size_t>(i)]}},
                            event, "application/json");
                        // Events are acknowledged with 202, not the 200 of the other phases.
                        return response && response->status == 202;
                    }),
           seconds);
    server.stop();
    // Only after stop(), as the server keeps its database in this folder.
    std::filesystem::remove_all(directory);
    return 0;
}
