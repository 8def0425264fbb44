#include "Transcriber.h"

#include <err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace talvo::server {

namespace {

constexpr std::size_t kFrame = 160;           // 10 ms
constexpr std::size_t kPauseFrames = 30;      // a pause worth cutting at
constexpr std::size_t kMinSpeechFrames = 10;  // less is a click, not a word
// Speech stands this far above the quietest tenth of the recording, within fixed bounds so
// that digital silence and a loud room both work.
constexpr double kSpeechOverNoise = 4.0;
constexpr double kMinThreshold = 100.0;   // about -50 dBFS
constexpr double kMaxThreshold = 1000.0;  // about -30 dBFS

class Pocketsphinx final : public Recognizer {
  public:
    explicit Pocketsphinx(const std::string& modelDirectory) {
        static std::once_flag quiet;
        // The log setting belongs to the library, not to one decoder, and workers build their
        // recognizers in parallel, so it is changed once.
        std::call_once(quiet, [] { err_set_logfp(nullptr); });
        const std::string hmm = modelDirectory + "/en-us/en-us";
        const std::string lm = modelDirectory + "/en-us/en-us.lm.bin";
        const std::string dict = modelDirectory + "/en-us/cmudict-en-us.dict";
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                              "-dict", dict.c_str(), nullptr);
        decoder_ = config_ != nullptr ? ps_init(config_) : nullptr;
        if (decoder_ == nullptr) {
            if (config_ != nullptr) {
                // The destructor does not run when a constructor throws, so the config must be
                // freed here.
                cmd_ln_free_r(config_);
            }
            throw std::runtime_error("no speech model in " + modelDirectory);
        }
    }
    ~Pocketsphinx() override {
        ps_free(decoder_);
        cmd_ln_free_r(config_);
    }
    Pocketsphinx(const Pocketsphinx&) = delete;
    Pocketsphinx& operator=(const Pocketsphinx&) = delete;

    std::string recognize(std::span<const std::int16_t> samples) override {
        // The whole piece is one utterance, so its cepstral mean comes from all of it.
        if (ps_start_utt(decoder_) < 0 ||
            ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE) < 0 ||
            ps_end_utt(decoder_) < 0) {
            throw std::runtime_error("the decoder refused the audio");
        }
        return hypothesis();
    }

    // Live: each piece is searched as it comes, its cepstral mean carried over from what came
    // before, so the end of an utterance costs only its last passes. The mean starts from the
    // model's default, far from a given voice and microphone: a first hearing of the start of
    // the recording moves it there.
    void adaptTo(std::span<const std::int16_t> samples) override {
        beginUtterance();
        feedUtterance(samples);
        endUtterance();
    }
    void beginUtterance() override {
        if (ps_start_utt(decoder_) < 0) {
            throw std::runtime_error("the decoder refused to begin an utterance");
        }
    }
    void feedUtterance(std::span<const std::int16_t> samples) override {
        if (!samples.empty() &&
            ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE) < 0) {
            throw std::runtime_error("the decoder refused the audio");
        }
    }
    std::string endUtterance() override {
        if (ps_end_utt(decoder_) < 0) {
            throw std::runtime_error("the decoder refused to end the utterance");
        }
        return hypothesis();
    }

  private:
    std::string hypothesis() const {
        const char* words = ps_get_hyp(decoder_, nullptr);
        return words != nullptr ? words : "";
    }

    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
};

}  // namespace

RecognizerFactory pocketsphinxRecognizers(std::string modelDirectory) {
    // Each call loads a separate decoder, because a decoder holds the state of its current
    // utterance and workers cannot share it.
    return [directory = std::move(modelDirectory)]() -> std::unique_ptr<Recognizer> {
        return std::make_unique<Pocketsphinx>(directory);
    };
}

std::vector<SampleRange> splitAtPauses(std::span<const std::int16_t> samples,
                                       std::size_t targetSamples, std::size_t maxSamples) {
    // Rounds up so that a short tail gets a frame: 400 samples make 3 frames, the last of 80.
    const std::size_t frames = (samples.size() + kFrame - 1) / kFrame;
    std::vector<double> level(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto frame =
            samples.subspan(f * kFrame, std::min(kFrame, samples.size() - f * kFrame));
        double energy = 0;
        for (const std::int16_t sample : frame) {
            energy += double(sample) * sample;
        }
        level[f] = std::sqrt(energy / double(frame.size()));
    }
    if (frames == 0) {
        return {};
    }
    std::vector<double> sorted = level;
    // Only the element at frames / 10 has to be in its sorted place. A level of 50 there gives a
    // threshold of 200, while 10 is raised to 100 and 400 is held to 1000.
    std::nth_element(sorted.begin(), sorted.begin() + frames / 10, sorted.end());
    const double threshold =
        std::clamp(kSpeechOverNoise * sorted[frames / 10], kMinThreshold, kMaxThreshold);

    // Cut candidates: the middle of every pause between sounds.
    std::vector<std::size_t> cuts;
    std::size_t quietFrom = 0;
    bool heardSpeech = false;
    for (std::size_t f = 0; f < frames; ++f) {
        if (level[f] > threshold) {
            // A cut needs sound on both sides, so silence at the start or end gives none. With
            // loud frames 99 and 140, quietFrom is 100 and the cut falls at frame 120, sample
            // 19200.
            if (heardSpeech && f - quietFrom >= kPauseFrames) {
                cuts.push_back((quietFrom + f) / 2 * kFrame);
            }
            heardSpeech = true;
            quietFrom = f + 1;
        }
    }

    targetSamples = std::max<std::size_t>(targetSamples, kFrame);
    maxSamples = std::max(maxSamples, targetSamples);
    std::vector<SampleRange> pieces;
    std::size_t start = 0;
    while (samples.size() - start > targetSamples) {
        // If a cut lies between start and the target, the last such cut gives the longest piece
        // that keeps to the target. Otherwise the next pause will do if it is within maxSamples.
        const auto after = std::upper_bound(cuts.begin(), cuts.end(), start);
        auto within = std::upper_bound(after, cuts.end(), start + targetSamples);
        std::size_t cut = 0;
        if (within != after) {
            cut = *(within - 1);
        } else if (within != cuts.end() && *within - start <= maxSamples) {
            cut = *within;
        } else {
            // No pause in reach: cut at the quietest frame of the second half of the reach.
            const std::size_t first = (start + targetSamples / 2) / kFrame + 1;
            const std::size_t last = std::min(frames, (start + maxSamples) / kFrame);
            if (first >= last) {
                break;
            }
            cut = std::size_t(std::min_element(level.begin() + std::ptrdiff_t(first),
                                               level.begin() + std::ptrdiff_t(last)) -
                              level.begin()) *
                  kFrame;
        }
        pieces.push_back({start, cut});
        start = cut;
    }
    pieces.push_back({start, samples.size()});

    // Loud frames count wherever they stand in the piece. Cuts are multiples of kFrame, so begin /
    // kFrame is exact.
    std::erase_if(pieces, [&](const SampleRange& piece) {
        std::size_t speech = 0;
        for (std::size_t f = piece.begin / kFrame; f * kFrame < piece.end; ++f) {
            speech += level[f] > threshold ? 1 : 0;
        }
        return speech < kMinSpeechFrames;
    });
    return pieces;
}

double PauseFinder::threshold() const {
    // The quietest tenth, as a whole recording's is found.
    const std::size_t rank = frames_ / 10;
    std::size_t counted = 0;
    std::size_t level = 0;
    for (; level < levels_.size(); ++level) {
        counted += levels_[level];
        if (counted > rank) {
            break;
        }
    }
    return std::clamp(kSpeechOverNoise * double(level), kMinThreshold, kMaxThreshold);
}

bool PauseFinder::frame(std::span<const std::int16_t, kFrameSamples> samples) {
    double energy = 0;
    for (const std::int16_t sample : samples) {
        energy += double(sample) * sample;
    }
    const double level = std::sqrt(energy / double(kFrameSamples));
    ++levels_[std::min(static_cast<std::size_t>(level), kLevelsCounted)];
    ++frames_;
    ++utteranceFrames_;
    if (level > threshold()) {
        ++speechFrames_;
        quietFrames_ = 0;
    } else {
        ++quietFrames_;
    }
    return speechFrames_ > 0 && quietFrames_ >= kPauseFrames &&
           utteranceFrames_ * kFrameSamples >= minimum_;
}

void PauseFinder::cut() {
    utteranceFrames_ = 0;
    speechFrames_ = 0;
    quietFrames_ = 0;
}

bool PauseFinder::heardWords() const {
    return speechFrames_ >= kMinSpeechFrames;
}

LiveTranscription::LiveTranscription(Transcriber& owner, std::unique_ptr<Recognizer> recognizer)
    : owner_(owner), recognizer_(std::move(recognizer)) {}

LiveTranscription::~LiveTranscription() {
    if (!recognizer_) {
        return;
    }
    // A recording abandoned half-way leaves its utterance open: closed here, so the next one
    // begins afresh.
    if (!failed_ && !leading_ && !finished_) {
        try {
            recognizer_->endUtterance();
        } catch (const std::exception&) {
            failed_ = true;
        }
    }
    // One that failed is not trusted with another recording.
    owner_.giveBack(failed_ ? nullptr : std::move(recognizer_));
}

void LiveTranscription::endUtterance() {
    const std::string words = recognizer_->endUtterance();
    // Like a whole recording's pieces, one that held no speech gives no words.
    if (pauses_.heardWords() && !words.empty()) {
        text_ += (text_.empty() ? "" : " ") + words;
    }
    pauses_.cut();
}

bool LiveTranscription::leadInHeard() const {
    return lead_.size() >= kLongestLeadInSamples ||
           (lead_.size() >= kLeadInSamples && pauses_.speechFrames() >= kLeadInSpeechFrames);
}

bool LiveTranscription::feed(std::span<const std::int16_t> samples) {
    if (failed_) {
        return false;
    }
    if (!recognizer_) {
        kept_.insert(kept_.end(), samples.begin(), samples.end());
        return true;
    }
    static_assert(kFrame == PauseFinder::kFrameSamples);
    partialFrame_.insert(partialFrame_.end(), samples.begin(), samples.end());
    const std::span<const std::int16_t> pending(partialFrame_);
    const std::size_t whole = pending.size() / kFrame * kFrame;
    try {
        std::size_t fed = 0;
        for (std::size_t at = 0; at < whole; at += kFrame) {
            const bool pause = pauses_.frame(pending.subspan(at).first<kFrame>());
            if (leading_) {
                lead_.insert(lead_.end(), pending.begin() + std::ptrdiff_t(at),
                             pending.begin() + std::ptrdiff_t(at + kFrame));
                fed = at + kFrame;
                if (leadInHeard()) {
                    // Heard once to learn the voice and the microphone, then decoded for real
                    // from its start.
                    recognizer_->adaptTo(lead_);
                    recognizer_->beginUtterance();
                    recognizer_->feedUtterance(lead_);
                    leading_ = false;
                    lead_ = {};
                }
            } else if (pause) {
                recognizer_->feedUtterance(pending.subspan(fed, at + kFrame - fed));
                fed = at + kFrame;
                endUtterance();
                recognizer_->beginUtterance();
            }
        }
        if (!leading_) {
            recognizer_->feedUtterance(pending.subspan(fed, whole - fed));
        }
    } catch (const std::exception&) {
        failed_ = true;
        return false;
    }
    partialFrame_.erase(partialFrame_.begin(), partialFrame_.begin() + std::ptrdiff_t(whole));
    return true;
}

std::optional<std::string> LiveTranscription::finish() {
    if (failed_) {
        return std::nullopt;
    }
    if (!recognizer_) {
        return owner_.submit(kept_).get();
    }
    try {
        finished_ = true;
        if (leading_) {
            // Over before its lead-in: short enough to be decoded whole, as a recording sent
            // whole would be.
            lead_.insert(lead_.end(), partialFrame_.begin(), partialFrame_.end());
            partialFrame_.clear();
            const std::string words = recognizer_->recognize(lead_);
            return pauses_.heardWords() ? words : std::string();
        }
        recognizer_->feedUtterance(partialFrame_);
        partialFrame_.clear();
        endUtterance();
    } catch (const std::exception&) {
        failed_ = true;
        return std::nullopt;
    }
    return text_;
}

// Once the job is queued, samples and pieces stay unchanged, so workers read them without the
// lock; next, finished, failed and texts change under mutex_.
struct Transcriber::Job {
    std::span<const std::int16_t> samples;
    std::vector<SampleRange> pieces;
    std::vector<std::string> texts;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool failed = false;
    std::promise<std::optional<std::string>> text;
};

Transcriber::Transcriber(RecognizerFactory factory, unsigned workers)
    : factory_(std::move(factory)), workerCount_(std::max(workers, 1U)) {}

Transcriber::~Transcriber() {
    std::deque<std::shared_ptr<Job>> abandoned;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        abandoned.swap(waiting_);
    }
    workAvailable_.notify_all();
    workersLoaded_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    if (spareMaker_.joinable()) {
        spareMaker_.join();
    }
    for (const auto& job : abandoned) {
        job->text.set_value(std::nullopt);
    }
}

void Transcriber::prepare() {
    std::lock_guard lock(mutex_);
    if (workers_.empty() && !stopping_) {
        for (unsigned i = 0; i < workerCount_; ++i) {
            workers_.emplace_back([this] { work(); });
        }
        // The first live recording finds its recognizer loaded.
        spareMaker_ = std::thread([this] {
            std::unique_ptr<Recognizer> spare;
            try {
                spare = factory_();
            } catch (const std::exception&) {
                return;  // a live recording tries again, and says so
            }
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                spareLive_.push_back(std::move(spare));
            }
        });
    }
}

std::unique_ptr<LiveTranscription> Transcriber::openLive() {
    prepare();
    std::unique_ptr<Recognizer> recognizer;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return nullptr;
        }
        if (liveInUse_ >= workerCount_ + 2) {
            // Busy: kept whole, for the workers.
            return std::make_unique<LiveTranscription>(*this, nullptr);
        }
        ++liveInUse_;
        if (!spareLive_.empty()) {
            recognizer = std::move(spareLive_.back());
            spareLive_.pop_back();
        }
    }
    if (!recognizer) {
        try {
            recognizer = factory_();
        } catch (const std::exception&) {
            giveBack(nullptr);
            return nullptr;
        }
    }
    return std::make_unique<LiveTranscription>(*this, std::move(recognizer));
}

void Transcriber::giveBack(std::unique_ptr<Recognizer> recognizer) {
    std::lock_guard lock(mutex_);
    --liveInUse_;
    // A couple kept for the next recordings; more would only hold memory.
    if (recognizer && !stopping_ && spareLive_.size() < 2) {
        spareLive_.push_back(std::move(recognizer));
    }
}

std::future<std::optional<std::string>> Transcriber::submit(std::span<const std::int16_t> samples) {
    // prepare locks mutex_ itself, so it has to run before the lock is taken here.
    prepare();
    auto job = std::make_shared<Job>();
    auto answer = job->text.get_future();
    std::unique_lock lock(mutex_);
    workersLoaded_.wait(
        lock, [&] { return stopping_ || workersReady_ + workersFailed_ == workerCount_; });
    if (stopping_ || workersReady_ == 0) {
        job->text.set_value(std::nullopt);
        return answer;
    }
    // Enough pieces to keep every worker busy, none so long that it holds others up for long.
    const std::size_t target = std::clamp<std::size_t>(
        samples.size() / workersReady_, 8 * kSamplesPerSecond, 15 * kSamplesPerSecond);
    job->samples = samples;
    job->pieces = splitAtPauses(samples, target, 25 * kSamplesPerSecond);
    // Silence is answered with an empty text. Such a job must not be queued, since only a
    // completed piece leads to finish.
    if (job->pieces.empty()) {
        job->text.set_value(std::string());
        return answer;
    }
    job->texts.resize(job->pieces.size());
    waiting_.push_back(job);
    workAvailable_.notify_all();
    return answer;
}

// Runs with mutex_ held. Texts are joined in recording order, whatever order they were completed
// in: "good", "" and "morning" give "good morning".
void Transcriber::finish(Job& job) {
    if (job.failed) {
        job.text.set_value(std::nullopt);
        return;
    }
    std::string text;
    for (const std::string& piece : job.texts) {
        if (!piece.empty()) {
            text += (text.empty() ? "" : " ") + piece;
        }
    }
    job.text.set_value(std::move(text));
}

void Transcriber::work() {
    std::unique_ptr<Recognizer> recognizer;
    try {
        // Made before the lock is taken, so that workers load their models side by side.
        recognizer = factory_();
    } catch (const std::exception&) {
        // Counted below; a request fails only when no worker has a model.
    }
    std::unique_lock lock(mutex_);
    ++(recognizer ? workersReady_ : workersFailed_);
    workersLoaded_.notify_all();
    while (recognizer) {
        workAvailable_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) {
            return;
        }
        // The job that has had the fewest pieces taken goes next (the earliest on a tie), so a
        // recording that arrives behind a long one waits for one piece, not for all of them.
        const auto turn =
            std::min_element(waiting_.begin(), waiting_.end(),
                             [](const auto& a, const auto& b) { return a->next < b->next; });
        // This copy keeps the job alive after it is erased from the queue.
        std::shared_ptr<Job> job = *turn;
        const std::size_t index = job->next++;
        if (job->next == job->pieces.size()) {
            waiting_.erase(turn);
        }
        lock.unlock();
        std::string text;
        bool failed = false;
        try {
            const SampleRange piece = job->pieces[index];
            text =
                recognizer->recognize(job->samples.subspan(piece.begin, piece.end - piece.begin));
        } catch (const std::exception&) {
            failed = true;
        }
        lock.lock();
        job->texts[index] = std::move(text);
        // One failed piece fails the whole recording, but the answer waits until the other pieces
        // are through.
        job->failed = job->failed || failed;
        if (++job->finished == job->pieces.size()) {
            finish(*job);
        }
    }
}

}  // namespace talvo::server
