// talvo-server under a mixed load on loopback: 32 clients, each with an account of its own, for
// 60 s, mixing password sign-ins, reads, inserts and upserts of their rows, change-feed
// subscriptions, usage events and transcriptions of a second of audio. Prints, for each kind,
// requests per second and the 50th and 99th latency percentiles, then the answers in the 500s
// (there must be none), whether every row whose kInsert was acknowledged is there afterwards, and
// the process's resident memory after the set-up, at its peak and at the end.
// Usage: talvo_server_mixed_load [seconds] [clients]

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
// Sent as the apikey header on the auth and rest calls, and in the query string when the change
// feed is opened.
constexpr const char* kKey = "sb_publishable_TalvoLocalDevelopmentKey0000000";

// The values index the arrays of `Tally` and `kNames`, whose order must match. kKinds comes last
// so that it equals the number of kinds; it is not a kind itself and must stay out of `kTurn`.
enum Kind { kSignIn, kSelect, kInsert, kUpdate, kSubscribe, kEvent, kTranscribe, kKinds };
constexpr std::array<const char*, kKinds> kNames = {"sign-in", "select", "insert",    "update",
                                                    "feed",    "event",  "transcribe"};
// One turn of a client: the kinds in the proportions a busy day might have.
constexpr std::array<Kind, 20> kTurn = {
    kSelect,    kInsert, kEvent, kSelect, kUpdate, kEvent, kInsert, kSelect, kEvent, kSignIn,
    kSubscribe, kInsert, kEvent, kSelect, kUpdate, kEvent, kInsert, kSelect, kEvent, kTranscribe};

// Results by kind. There is no separate request count: each completed request adds one latency
// whatever its status, so the size of a kind's vector is its number of requests. Each client
// thread fills its own and merges it into the total at the end.
struct Tally {
    std::array<std::vector<double>, kKinds> latenciesMs;
    std::array<std::size_t, kKinds> serverErrors{};
    std::array<std::size_t, kKinds> otherFailures{};
};

// Reads one field of the process's status in kB and converts it to MB. `field` includes the colon,
// as in "VmRSS:", and must begin the line. For "VmRSS:  204800 kB", stod skips the blanks, stops
// at the unit and gives 204800, so the result is 200. A field that is not found gives 0.
double megabytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::string(field).size())) / 1024;
        }
    }
    return 0;
}

// A second of silence as 16 kHz mono 16-bit WAV.
std::string silenceWav() {
    // 16000 frames of 2 bytes, so 32000 bytes of audio and 32044 with the 44 bytes of header.
    const std::uint32_t dataBytes = 16000 * 2;
    std::string wav = "RIFF";
    // WAV numbers are little-endian whatever the machine: 32000, or 0x7D00, is written as 00 7D 00
    // 00.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](std::uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xFF));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own first 8 bytes, the tag and this number: 44 - 8 = 36 bytes
    // of header plus the audio.
    put32(36 + dataBytes);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    // Bytes per second, then bytes per frame and bits per sample. They must agree with the rate
    // and the channel count above: 16000 * 2 = 32000.
    put32(16000 * 2);
    put16(2);
    put16(16);
    wav += "data";
    put32(dataBytes);
    wav.append(dataBytes, '\0');
    return wav;
}

// Opens the change feed, joins the user's channel and waits for the answer; the status it got.
int subscribeOnce(unsigned short port, const std::string& token, const std::string& userId) {
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    beast::error_code error;
    asio::ip::tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)), error);
    // 0 stands for no answer, as it does for the HTTP calls, and the caller counts it among the
    // other failures.
    if (error) {
        return 0;
    }
    websocket::response_type response;
    ws.handshake(response, "127.0.0.1",
                 std::string("/realtime/v1/websocket?vsn=1.0.0&apikey=") + kKey, error);
    if (error) {
        return response.result_int();
    }
    // The topic and the filter both carry the user's id and the payload carries that user's token,
    // so each client asks only for changes to its own commands.
    const json join = {
        {"topic", "realtime:commands:user-" + userId},
        {"event", "phx_join"},
        {"payload",
         {{"config",
           {{"postgres_changes", json::array({{{"event", "*"},
                                               {"schema", "public"},
                                               {"table", "commands"},
                                               {"filter", "user_id=eq." + userId}}})}}},
          {"access_token", token}}},
        {"ref", "1"}};
    // If this write fails, `error` keeps the loop below from running and the function returns 0.
    ws.write(asio::buffer(join.dump()), error);
    beast::flat_buffer buffer;
    while (!error) {
        ws.read(buffer, error);
        // Parsing without exceptions: text that is not JSON gives a discarded value, which is not
        // an object, so the check below passes over it.
        const json message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        // `read` appends to the buffer, so without this the next message would be parsed together
        // with the one before.
        buffer.consume(buffer.size());
        // Messages other than the reply are skipped, and the loop reads on until the reply comes
        // or the connection fails.
        if (message.is_object() && message.value("event", "") == "phx_reply") {
            ws.close(websocket::close_code::normal, error);
            // The reply's status is turned into HTTP-like numbers so that the main loop can sort
            // all kinds by the same ranges: "ok" becomes 200, anything else 400, which counts as
            // an other failure.
            return message["payload"].value("status", "") == "ok" ? 200 : 400;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace talvo::server;
    const double seconds = argc > 1 ? std::stod(argv[1]) : 60;
    const int clients = argc > 2 ? std::stoi(argv[2]) : 32;

    const auto directory = std::filesystem::temp_directory_path() /
                           ("talvo-server-mixed-" + std::to_string(::getpid()));
    Settings settings;
    settings.port = 0;
    settings.dataDirectory = directory.string();
    settings.databasePath = (directory / "talvo.sqlite3").string();
    Server server(settings);
    const unsigned short port = server.start();
    // Called before the first memory reading and before the clock starts, so the time this call
    // takes falls in no request's latency.
    server.preloadSpeechModels();

    struct Account {
        std::string email, token, userId;
    };
    // Sized once and never resized, because the threads keep references to its elements. After the
    // set-up loop the accounts are only read, so they need no lock.
    std::vector<Account> accounts(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        httplib::Client client("127.0.0.1", port);
        Account& account = accounts[static_cast<std::size_t>(i)];
        account.email = "mixed" + std::to_string(i) + "@example.com";
        auto response =
            client.Post("/auth/v1/signup", {{"apikey", kKey}},
                        json{{"email", account.email}, {"password", "correct horse 42"}}.dump(),
                        "application/json");
        const json session = json::parse(response->body);
        account.token = session["access_token"];
        account.userId = session["user"]["id"];
    }
    const std::string wav = silenceWav();
    const double afterSetUp = megabytes("VmRSS:");

    std::mutex mutex;
    Tally total;
    // Filled by each thread as it ends, under `mutex`, and read after the joins. An update keeps
    // the id of its row, so the ids stay valid for the final check.
    std::map<int, std::vector<std::string>> acknowledged;  // client -> ids of rows inserted
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const Account& account = accounts[static_cast<std::size_t>(i)];
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            // Leaves a slow answer, such as a transcription under load, up to 60 s to arrive.
            // Beyond that the call yields no response and is recorded with status 0.
            client.set_read_timeout(60);
            const httplib::Headers rest = {{"apikey", kKey},
                                           {"Authorization", "Bearer " + account.token}};
            Tally mine;
            std::vector<std::string> ids;
            // Client i starts at step i of `kTurn`, so the clients do not all send the same kind
            // at once. With 32 clients, numbers 0 and 20 share a starting step, as 20 % 20 = 0.
            for (std::size_t turn = static_cast<std::size_t>(i); Clock::now() < end; ++turn) {
                const Kind kind = kTurn[turn % kTurn.size()];
                // The latency runs from here to the complete answer. For a subscription that
                // includes connecting, the handshake and the join, since each one opens its own
                // connection.
                const auto start = Clock::now();
                int status = 0;
                if (kind == kSubscribe) {
                    status = subscribeOnce(port, account.token, account.userId);
                } else {
                    // Sends the one request that `kind` calls for over the thread's kept
                    // connection. The default case is the transcription: subscriptions were
                    // handled above and `kTurn` holds no other kind.
                    auto call = [&]() -> httplib::Result {
                        switch (kind) {
                            case kSignIn:
                                return client.Post(
                                    "/auth/v1/token?grant_type=password", {{"apikey", kKey}},
                                    json{{"email", account.email}, {"password", "correct horse 42"}}
                                        .dump(),
                                    "application/json");
                            case kSelect:
                                return client.Get("/rest/v1/commands?select=id,name,letter", rest);
                            case kInsert: {
                                httplib::Headers headers = rest;
                                // Asks for the inserted row in the answer: the row is sent without
                                // an id, and the id the server gave it is needed for later updates
                                // and for the final check.
                                headers.emplace("Prefer", "return=representation");
                                return client.Post(
                                    "/rest/v1/commands", headers,
                                    json{{"user_id", account.userId},
                                         {"name", "Load " + std::to_string(turn)},
                                         {"letter",
                                          std::string(1, static_cast<char>('a' + turn % 26))},
                                         {"prompt", "Rewrite " + std::to_string(turn)}}
                                        .dump(),
                                    "application/json");
                            }
                            case kUpdate: {
                                // As the application edits: an upsert on the row's id.
                                httplib::Headers headers = rest;
                                // With on_conflict=id, a row whose id already exists is
                                // overwritten rather than refused or added a second time.
                                headers.emplace("Prefer", "resolution=merge-duplicates");
                                // Edits the newest row this client had acknowledged. `ids` must
                                // not be empty here, which the check before `call` ensures.
                                return client.Post("/rest/v1/commands?on_conflict=id", headers,
                                                   json{{"id", ids.back()},
                                                        {"user_id", account.userId},
                                                        {"name", "Edited"},
                                                        {"letter", "z"},
                                                        {"prompt", "Edited prompt"}}
                                                       .dump(),
                                                   "application/json");
                            }
                            case kEvent:
                                return client.Post(
                                    "/v1/events", {{"Authorization", "Bearer " + account.token}},
                                    json{{"success", true}, {"audio_seconds", 1.0}}.dump(),
                                    "application/json");
                            default:
                                return client.Post("/v1/transcribe",
                                                   {{"Authorization", "Bearer " + account.token}},
                                                   wav, "audio/wav");
                        }
                    };
                    // Some clients reach an update before their first insert: client 4 starts on
                    // one. Such a turn is skipped without a latency or a failure, and the loop
                    // goes on to the next kind.
                    if (kind == kUpdate && ids.empty()) {
                        continue;
                    }
                    httplib::Result result = call();
                    // Only inserts answered with 201 enter the final check; one that failed or got
                    // no answer promises nothing about its row.
                    if (kind == kInsert && result && result->status == 201) {
                        ids.push_back(json::parse(result->body)[0]["id"]);
                    }
                    status = result ? result->status : 0;
                }
                // Failed requests are timed too, so they weigh on both the rate and the
                // percentiles.
                mine.latenciesMs[kind].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // 503 counts as a server error; 404, and 0 for no answer, count as other failures;
                // 204 counts as neither.
                if (status >= 500) {
                    ++mine.serverErrors[kind];
                } else if (status < 200 || status > 299) {
                    ++mine.otherFailures[kind];
                }
            }
            // Merged once per client after its last request, so waiting for the lock never shows
            // in a latency.
            std::lock_guard lock(mutex);
            for (int k = 0; k < kKinds; ++k) {
                auto& all = total.latenciesMs[static_cast<std::size_t>(k)];
                const auto& these = mine.latenciesMs[static_cast<std::size_t>(k)];
                all.insert(all.end(), these.begin(), these.end());
                total.serverErrors[static_cast<std::size_t>(k)] +=
                    mine.serverErrors[static_cast<std::size_t>(k)];
                total.otherFailures[static_cast<std::size_t>(k)] +=
                    mine.otherFailures[static_cast<std::size_t>(k)];
            }
            acknowledged[i] = std::move(ids);
        });
    }
    // `total` and `acknowledged` are read without the lock from here on, which needs every thread
    // to have ended.
    for (auto& thread : threads) {
        thread.join();
    }

    std::printf("talvo-server mixed load: %d clients for %.0f s\n", clients, seconds);
    std::size_t serverErrors = 0;
    for (int k = 0; k < kKinds; ++k) {
        auto& latencies = total.latenciesMs[static_cast<std::size_t>(k)];
        std::sort(latencies.begin(), latencies.end());
        // Needs the sorted latencies and rounds down to a measured one: with 50 of them, p99 gives
        // 0.99 * 49 = 48.51, so index 48. A kind that never ran, as can happen in a short run,
        // prints 0.
        const auto percentile = [&](double p) {
            return latencies.empty() ? 0.0
                                     : latencies[static_cast<std::size_t>(
                                           p * static_cast<double>(latencies.size() - 1))];
        };
        serverErrors += total.serverErrors[static_cast<std::size_t>(k)];
        std::printf(
            "%-10s %8.1f requests/s  p50 %8.2f ms  p99 %8.2f ms  (%zu; %zu in the 500s, %zu "
            "other failures)\n",
            kNames[static_cast<std::size_t>(k)], static_cast<double>(latencies.size()) / seconds,
            percentile(0.50), percentile(0.99), latencies.size(),
            total.serverErrors[static_cast<std::size_t>(k)],
            total.otherFailures[static_cast<std::size_t>(k)]);
    }

    // Every acknowledged kInsert is there.
    std::size_t expected = 0;
    std::size_t missing = 0;
    httplib::Client client("127.0.0.1", port);
    // Reads each account's rows back with its own token, after all the load has ended, and looks
    // for every id the server acknowledged. Rows without an acknowledgement are ignored, even if
    // they were stored.
    for (const auto& [i, ids] : acknowledged) {
        const Account& account = accounts[static_cast<std::size_t>(i)];
        auto rows = client.Get("/rest/v1/commands?select=id",
                               {{"apikey", kKey}, {"Authorization", "Bearer " + account.token}});
        std::vector<std::string> present;
        for (const json& row : json::parse(rows->body)) {
            present.push_back(row["id"]);
        }
        for (const std::string& id : ids) {
            ++expected;
            missing += std::find(present.begin(), present.end(), id) == present.end() ? 1 : 0;
        }
    }
    std::printf("answers in the 500s: %zu; acknowledged rows: %zu, missing afterwards: %zu\n",
                serverErrors, expected, missing);
    // The server runs inside this process, so these figures also cover the client threads and the
    // latencies kept here. The peak is that of the whole process, set-up included.
    std::printf(
        "resident memory: %.1f MB after the set-up, %.1f MB at the peak, %.1f MB at the end\n",
        afterSetUp, megabytes("VmHWM:"), megabytes("VmRSS:"));
    server.stop();
    std::filesystem::remove_all(directory);
    // The exit status fails on answers in the 500s or lost rows only; other failures are printed
    // but do not change it.
    return serverErrors == 0 && missing == 0 ? 0 : 1;
}
