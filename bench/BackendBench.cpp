// The transcription client's own cost: one 10-second recording through `transcribe` against a
// loopback server that answers at once, less the server's own handling time. What remains is
// encoding, request building, the hand-off to the transfer thread, loopback transfer and the
// completion hop back to the main queue.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/BackendProvider.h"
#include "runtime/ManualMainQueue.h"

namespace {

using namespace talvo;

class SignedInSessions final : public SessionSource {
  public:
    Task<Expected<Session>> currentSession() override {
        co_return Session{"bench-token", Uuid::random(), std::nullopt};
    }
    Task<Expected<Session>> sessionAfterRejection(Session) override {
        co_return fail("bench", 0, "the bench's token is never refused");
    }
    Subscription observeAuthState(std::function<void(const AuthStateChange&)>) override {
        return {};
    }
};

void BM_TranscribeClientOverhead10s(benchmark::State& state) {
    httplib::Server server;
    std::atomic<double> handlingSeconds = 0;
    server.Post("/v1/transcribe", [&](const httplib::Request&, httplib::Response& response) {
        const auto start = std::chrono::steady_clock::now();
        response.set_content(R"({"text": "please send the quarterly report"})", "application/json");
        handlingSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    server.set_socket_options([](int socket) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::yield();
    }

    ManualMainQueue queue;
    SignedInSessions sessions;
    ServiceConfiguration configuration;
    configuration.backendURL = "http://127.0.0.1:" + std::to_string(port);
    BackendProvider provider(queue, sessions, configuration);
    std::vector<float> samples(160000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>((i % 200) / 100.0 - 1.0) * 0.3F;
    }

    for (auto _ : state) {
        std::optional<Expected<std::string>> result;
        // The recording is handed over, as the controller does; copying it is not the client's
        // cost.
        std::vector<float> recording = samples;
        auto run = [&]() -> Task<> {
            result.emplace(co_await provider.transcribe(std::move(recording)));
        };
        const auto start = std::chrono::steady_clock::now();
        spawn(queue, run());
        queue.runUntil([&] { return result.has_value(); });
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || !*result) {
            state.SkipWithError("transcription failed");
            break;
        }
        state.SetIterationTime(total - handlingSeconds.load());
    }
    server.stop();
    serving.join();
}
BENCHMARK(BM_TranscribeClientOverhead10s)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
