#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace talvo::server {

// Turns 16 kHz mono samples into words. One instance is used by one thread at a time.
class Recognizer {
  public:
    virtual ~Recognizer() = default;
    virtual std::string recognize(std::span<const std::int16_t> samples) = 0;
};

// Makes a worker's recognizer; throws when the model cannot be loaded.
using RecognizerFactory = std::function<std::unique_ptr<Recognizer>()>;

// Pocketsphinx with the US English model in `modelDirectory` (the folder holding "en-us").
RecognizerFactory pocketsphinxRecognizers(std::string modelDirectory);

// A stretch of samples, [begin, end).
struct SampleRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

// Cuts a recording into pieces of about `targetSamples` (never more than `maxSamples` unless no
// cut is possible), cutting in the middle of pauses, and leaves out the pieces that hold no
// speech. Silence gives no pieces at all.
std::vector<SampleRange> splitAtPauses(std::span<const std::int16_t> samples,
                                       std::size_t targetSamples, std::size_t maxSamples);

// Transcribes recordings on a fixed set of worker threads, each with its own recognizer made
// once. A recording is split at pauses so that its pieces run in parallel, and the workers share
// out pieces among the waiting recordings, so a long recording never holds up a short one for
// more than a piece.
class Transcriber {
  public:
    Transcriber(RecognizerFactory factory, unsigned workers);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    // Starts the workers and loads their models now rather than at the first request.
    void prepare();

    // Queues a recording (which must outlive the answer) and returns its text to come; nullopt
    // when no model could be loaded, a recognizer failed or the transcriber is stopping.
    // Waits for the models only if they are still loading.
    std::future<std::optional<std::string>> submit(std::span<const std::int16_t> samples);

    static constexpr std::size_t kSamplesPerSecond = 16000;

  private:
    struct Job;
    void work();
    static void finish(Job& job);

    RecognizerFactory factory_;
    unsigned workerCount_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workersLoaded_;
    std::deque<std::shared_ptr<Job>> waiting_;  // jobs with pieces not yet taken, by arrival
    std::vector<std::thread> workers_;
    unsigned workersReady_ = 0;
    unsigned workersFailed_ = 0;
    bool stopping_ = false;
};

}  // namespace talvo::server
