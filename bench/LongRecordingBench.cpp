// A long dictation through the real capture and recording session, on the sound server
// with-sound.sh provides (its virtual microphone delivers silence when nothing plays, at the
// device's own pace). Every 30 s it prints the resident memory and that memory less the samples
// kept so far, which must stay flat; at the end, the samples recorded against the time recorded,
// so that a dropped buffer shows as missing audio.
// Usage: with-sound.sh talvo_long_recording_bench [seconds, 300 by default]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "audio/MacDictationSession.h"
#include "platform/linux/PulseAudioEngine.h"
#include "runtime/ManualMainQueue.h"

namespace {

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 300;
    constexpr double kSampleRate = 16000;

    talvo::ManualMainQueue queue;
    talvo::PulseAudioEngineFactory microphone;
    talvo::MacDictationSession session(queue, microphone);
    session.start();
    queue.runUntilIdle();
    if (!session.state().get().isRecording()) {
        std::fprintf(stderr, "not recording: %s\n", session.state().get().message().c_str());
        return 1;
    }
    const Clock::time_point began = Clock::now();
    const double startMegabytes = residentMegabytes();
    std::printf("recording for %d s; resident at the start %.1f MB\n", seconds, startMegabytes);
    for (int elapsed = 1; elapsed <= seconds; ++elapsed) {
        std::this_thread::sleep_until(began + std::chrono::seconds(elapsed));
        // What the session posts to the main thread (the level meter) is handled as it would be.
        queue.runUntilIdle();
        if (elapsed % 30 == 0 || elapsed == seconds) {
            const double resident = residentMegabytes();
            const double samples = kSampleRate * elapsed * sizeof(float) / 1048576.0;
            std::printf("%4d s: resident %.1f MB, less the samples %.1f MB\n", elapsed, resident,
                        resident - samples);
            std::fflush(stdout);
        }
    }
    const std::vector<float> samples = session.stop();
    const double recorded = std::chrono::duration<double>(Clock::now() - began).count();
    queue.runUntilIdle();
    const double expected = recorded * kSampleRate;
    std::printf("%zu samples over %.2f s of recording: %.1f ms of audio %s the time recorded\n",
                samples.size(), recorded,
                std::abs(static_cast<double>(samples.size()) - expected) / kSampleRate * 1000,
                static_cast<double>(samples.size()) >= expected ? "beyond" : "short of");
    return 0;
}
