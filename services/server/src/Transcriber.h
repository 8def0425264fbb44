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

    // An utterance decoded as it arrives: begun, fed in order, its words when it ends. By
    // default the samples are kept and recognised whole at the end.
    virtual void beginUtterance() { utterance_.clear(); }
    virtual void feedUtterance(std::span<const std::int16_t> samples) {
        utterance_.insert(utterance_.end(), samples.begin(), samples.end());
    }
    virtual std::string endUtterance() { return recognize(utterance_); }
    // Hears `samples` once, before they are decoded, to suit itself to the voice and the
    // microphone; by default, nothing.
    virtual void adaptTo(std::span<const std::int16_t> /*samples*/) {}

  private:
    std::vector<std::int16_t> utterance_;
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

// Where a recording heard as it arrives may be cut between utterances: in a pause after speech,
// once the utterance has lasted `minimumSamples`. What counts as speech follows the recording's
// own quiet so far, as `splitAtPauses` judges it for a whole one.
class PauseFinder {
  public:
    explicit PauseFinder(std::size_t minimumSamples) : minimum_(minimumSamples) {}

    static constexpr std::size_t kFrameSamples = 160;  // 10 ms
    // Takes the next frame of the recording; whether the utterance may end after it.
    bool frame(std::span<const std::int16_t, kFrameSamples> samples);
    // Frames of speech in the utterance so far: too few, and it holds no words.
    std::size_t speechFrames() const { return speechFrames_; }
    // A new utterance begins.
    void cut();
    // The utterance holds enough speech to be words rather than a click.
    bool heardWords() const;

  private:
    double threshold() const;

    std::size_t minimum_;
    // How many frames had each level (rounded down), up to the highest level that can move the
    // threshold; the rest are counted in the last.
    std::vector<std::size_t> levels_ = std::vector<std::size_t>(kLevelsCounted + 1);
    std::size_t frames_ = 0;
    std::size_t utteranceFrames_ = 0;
    std::size_t speechFrames_ = 0;
    std::size_t quietFrames_ = 0;
    static constexpr std::size_t kLevelsCounted = 256;
};

class Transcriber;

// One recording decoded as it arrives, on the caller's thread, with a recognizer of its own: cut
// into utterances at its pauses, so that when it ends only the words since the last one are left
// to decode. Without a recognizer to spare it keeps the samples and has the transcriber's workers
// decode them whole at the end. It must end before its transcriber does.
class LiveTranscription {
  public:
    LiveTranscription(Transcriber& owner, std::unique_ptr<Recognizer> recognizer);
    ~LiveTranscription();
    LiveTranscription(const LiveTranscription&) = delete;
    LiveTranscription& operator=(const LiveTranscription&) = delete;

    // The next samples; false when the recognizer failed.
    bool feed(std::span<const std::int16_t> samples);
    // The text of all of it; none when the recognizer failed or no model could be loaded.
    std::optional<std::string> finish();

    // Utterances shorter than this are not ended at a pause: words need their context.
    static constexpr std::size_t kMinimumUtteranceSamples = 4 * 16000;
    // The lead-in the recognizer hears first: a second holding half a second of speech, or
    // three seconds, whichever comes first.
    static constexpr std::size_t kLeadInSamples = 16000;
    static constexpr std::size_t kLeadInSpeechFrames = 50;
    static constexpr std::size_t kLongestLeadInSamples = 3 * 16000;

  private:
    void endUtterance();
    bool leadInHeard() const;

    Transcriber& owner_;
    std::unique_ptr<Recognizer> recognizer_;
    PauseFinder pauses_{kMinimumUtteranceSamples};
    // Until the lead-in is heard, the samples wait here and no utterance is open.
    bool leading_ = true;
    std::vector<std::int16_t> lead_;
    std::vector<std::int16_t> partialFrame_;
    std::vector<std::int16_t> kept_;  // without a recognizer
    std::string text_;
    bool failed_ = false;
    bool finished_ = false;
};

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

    // A recording to be fed as it arrives, decoded by a recognizer of its own: one kept spare,
    // or made now. At most as many at once as there are workers, and two more; beyond that, it
    // is decoded whole by the workers when it ends. None when no model can be loaded.
    std::unique_ptr<LiveTranscription> openLive();

    static constexpr std::size_t kSamplesPerSecond = 16000;

  private:
    friend class LiveTranscription;
    // A live recognizer back from its recording, kept for the next one.
    void giveBack(std::unique_ptr<Recognizer> recognizer);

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
    // Recognizers of live recordings: those to spare, how many recordings hold one, and the
    // thread that makes the first spare ahead of need.
    std::vector<std::unique_ptr<Recognizer>> spareLive_;
    unsigned liveInUse_ = 0;
    std::thread spareMaker_;
};

}  // namespace talvo::server
