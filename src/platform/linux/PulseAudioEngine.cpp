#include "platform/linux/PulseAudioEngine.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Microphone");
// Lines from the capture thread, which must never wait on the log's output.
constexpr Logger kCaptureLog("Microphone", LogDelivery::handOff);

constexpr const char* kDomain = "Microphone";

constexpr AudioFormat kFormat{16000, 1, SampleType::float32};
const pa_sample_spec kSampleSpec{PA_SAMPLE_FLOAT32LE, 16000, 1};
constexpr std::uint32_t kFrameBytes = 4;
// 20 ms: the server hands over audio in fragments of this size and keeps the source's latency
// near it.
constexpr std::uint32_t kFragmentBytes = 320 * kFrameBytes;

constexpr const char* kOpenFailed = "Cannot open the microphone: ";
constexpr const char* kStopped = "The microphone stopped delivering audio: ";

std::string reason(int code) {
    const char* text = pa_strerror(code);
    return text != nullptr ? text : "error " + std::to_string(code);
}

// The main loop's lock, for as long as the loop exists.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_lock(loop_);
        }
    }
    ~LoopLock() { unlock(); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

    void unlock() {
        if (loop_ != nullptr) {
            pa_threaded_mainloop_unlock(std::exchange(loop_, nullptr));
        }
    }

  private:
    pa_threaded_mainloop* loop_;
};

}  // namespace

// libpulse's callbacks, run on the capture thread under the main loop's lock.
struct PulseCallbacks {
    static void contextState(pa_context*, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        pa_threaded_mainloop_signal(engine->mainloop_, 0);
    }

    static void streamState(pa_stream* stream, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            engine->captureEnded(pa_context_errno(engine->context_));
        }
        pa_threaded_mainloop_signal(engine->mainloop_, 0);
    }

    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            // No data with a length is a hole in the stream: dropped, not delivered.
            if (data != nullptr) {
                engine->deliver(data, bytes);
            }
            pa_stream_drop(stream);
        }
    }

    // What the server says of its sources.
    struct Sources {
        pa_threaded_mainloop* mainloop = nullptr;
        std::string defaultName;
        // Each source's name, and whether it is an output's monitor.
        std::vector<std::pair<std::string, bool>> all;
    };

    static void serverInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* sources = static_cast<Sources*>(userdata);
        if (info != nullptr && info->default_source_name != nullptr) {
            sources->defaultName = info->default_source_name;
        }
        pa_threaded_mainloop_signal(sources->mainloop, 0);
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int, void* userdata) {
        auto* sources = static_cast<Sources*>(userdata);
        if (info != nullptr && info->name != nullptr) {
            sources->all.emplace_back(info->name, info->monitor_of_sink != PA_INVALID_INDEX);
        }
        pa_threaded_mainloop_signal(sources->mainloop, 0);
    }

    static void deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
        auto* engine = static_cast<PulseAudioEngine*>(userdata);
        engine->timedOut_ = true;
        pa_threaded_mainloop_signal(engine->mainloop_, 0);
    }
};

PulseAudioEngine::~PulseAudioEngine() {
    stop();
}

AudioFormat PulseAudioEngine::inputFormat() {
    // What the stream asks for is what it gets: the server converts, since the stream does not
    // ask to take the device's own format.
    return kFormat;
}

void PulseAudioEngine::installTap(std::uint32_t, Tap tap, Failure failure) {
    LoopLock lock(mainloop_);
    tap_ = std::move(tap);
    failure_ = std::move(failure);
}

void PulseAudioEngine::removeTap() {
    Tap tap;
    Failure failure;
    {
        LoopLock lock(mainloop_);
        tap.swap(tap_);
        failure.swap(failure_);
    }
    // Destroyed here, outside the lock, so that the capture thread never waits on it.
}

Expected<Done> PulseAudioEngine::start() {
    if (mainloop_ != nullptr) {
        return Done{};
    }
    const auto began = std::chrono::steady_clock::now();
    Expected<Done> opened = open(Purpose::capture);
    if (!opened) {
        kLog.error("cannot capture: %{public}s", opened.error().description);
        return opened;
    }
    std::string device;
    std::uint32_t fragment = 0;
    std::chrono::steady_clock::time_point firstBlockAt;
    {
        LoopLock lock(mainloop_);
        const char* name = pa_stream_get_device_name(stream_);
        device = name != nullptr ? name : "?";
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_);
        fragment = attr != nullptr ? attr->fragsize : 0;
        firstBlockAt = firstBlockAt_;
    }
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(firstBlockAt - began).count();
    kLog.info("capturing from %{public}s in %ld-byte fragments, first audio after %ld ms", device,
              fragment, latency);
    return Done{};
}

void PulseAudioEngine::stop() {
    if (mainloop_ == nullptr) {
        return;
    }
    {
        // Asked to stop: whatever the server reports from here on is no failure, and nothing
        // calls into this engine any more.
        LoopLock lock(mainloop_);
        running_ = false;
        detachLocked();
    }
    // Letting go of the connection unmaps its shared memory, a millisecond or two that the
    // caller, ending a dictation, should not wait for: it needs nothing of this engine now.
    pa_threaded_mainloop* mainloop = std::exchange(mainloop_, nullptr);
    pa_context* context = std::exchange(context_, nullptr);
    pa_stream* stream = std::exchange(stream_, nullptr);
    try {
        std::thread(teardown, mainloop, context, stream).detach();
    } catch (const std::system_error&) {
        teardown(mainloop, context, stream);  // no thread to be had: done here instead
    }
}

Expected<Done> PulseAudioEngine::open(Purpose purpose) {
    firstBlock_ = false;
    timedOut_ = false;
    running_ = false;
    failureReported_ = false;
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr) {
        return fail(kDomain, PA_ERR_INTERNAL, kOpenFailed + reason(PA_ERR_INTERNAL));
    }
    pa_threaded_mainloop_set_name(mainloop_, "talvo-microphone");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Talvo");
    if (context_ == nullptr) {
        close();
        return fail(kDomain, PA_ERR_INTERNAL, kOpenFailed + reason(PA_ERR_INTERNAL));
    }
    pa_context_set_state_callback(context_, &PulseCallbacks::contextState, this);
    // Before the loop runs, so no lock yet. A server that is absent fails here, at once: it is
    // not spawned, which would hold up the main thread for as long as the server takes to start.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int code = pa_context_errno(context_);
        close();
        return fail(kDomain, code, kOpenFailed + reason(code));
    }
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kStartLimit);
    deadline_ = pa_context_rttime_new(context_, pa_rtclock_now() + limit.count(),
                                      &PulseCallbacks::deadline, this);

    LoopLock lock(mainloop_);
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        lock.unlock();
        close();
        return fail(kDomain, PA_ERR_INTERNAL, kOpenFailed + reason(PA_ERR_INTERNAL));
    }
    Expected<Done> opened = openLocked(purpose);
    lock.unlock();
    if (!opened) {
        close();
    }
    return opened;
}

Expected<Done> PulseAudioEngine::openLocked(Purpose purpose) {
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const int code = pa_context_errno(context_);
            return fail(kDomain, code, kOpenFailed + reason(code));
        }
        if (timedOut_) {
            return fail(kDomain, PA_ERR_TIMEOUT, kOpenFailed + reason(PA_ERR_TIMEOUT));
        }
        pa_threaded_mainloop_wait(mainloop_);
    }

    const Expected<std::string> source = chooseSourceLocked();
    if (!source) {
        return Unexpected(source.error());
    }

    stream_ = pa_stream_new(context_, "Dictation", &kSampleSpec, nullptr);
    if (stream_ == nullptr) {
        const int code = pa_context_errno(context_);
        return fail(kDomain, code, kOpenFailed + reason(code));
    }
    pa_stream_set_state_callback(stream_, &PulseCallbacks::streamState, this);
    pa_stream_set_read_callback(stream_, &PulseCallbacks::readable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    // A probe opens paused, which leaves the source asleep.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_DONT_MOVE |
        (purpose == Purpose::probe ? PA_STREAM_START_CORKED : PA_STREAM_ADJUST_LATENCY));
    if (pa_stream_connect_record(stream_, source->c_str(), &attr, flags) < 0) {
        const int code = pa_context_errno(context_);
        return fail(kDomain, code, kOpenFailed + reason(code));
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            const int code = pa_context_errno(context_);
            return fail(kDomain, code, kOpenFailed + reason(code));
        }
        if (timedOut_) {
            return fail(kDomain, PA_ERR_TIMEOUT, kOpenFailed + reason(PA_ERR_TIMEOUT));
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (purpose == Purpose::probe) {
        return Done{};
    }

    // Audio flows once the first block has reached the tap; a suspended or stalled source shows
    // here, within the limit, rather than as a silent recording.
    while (!firstBlock_) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (!PA_STREAM_IS_GOOD(state)) {
            const int code = pa_context_errno(context_);
            return fail(kDomain, code, kStopped + reason(code));
        }
        if (timedOut_) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kStartLimit);
            return fail(kDomain, PA_ERR_TIMEOUT,
                        "The microphone delivered no audio within " +
                            std::to_string(seconds.count()) + " s");
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline_);
    deadline_ = nullptr;
    running_ = true;
    return Done{};
}

bool PulseAudioEngine::finishLocked(pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timedOut_ &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        pa_threaded_mainloop_wait(mainloop_);
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (!done) {
        pa_operation_cancel(operation);
    }
    pa_operation_unref(operation);
    return done;
}

Expected<std::string> PulseAudioEngine::chooseSourceLocked() {
    PulseCallbacks::Sources sources;
    sources.mainloop = mainloop_;
    if (!finishLocked(
            pa_context_get_server_info(context_, &PulseCallbacks::serverInfo, &sources)) ||
        !finishLocked(
            pa_context_get_source_info_list(context_, &PulseCallbacks::sourceInfo, &sources))) {
        const int code = timedOut_ ? PA_ERR_TIMEOUT : pa_context_errno(context_);
        return fail(kDomain, code, kOpenFailed + reason(code));
    }
    if (!source_.empty()) {
        const auto chosen =
            std::find_if(sources.all.begin(), sources.all.end(),
                         [&](const auto& s) { return s.first == source_ && !s.second; });
        if (chosen == sources.all.end()) {
            return fail(kDomain, kSourceMissingCode, kChosenMissingMessage);
        }
        return source_;
    }
    const auto isDefault = [&](const auto& source) { return source.first == sources.defaultName; };
    const auto found = std::find_if(sources.all.begin(), sources.all.end(), isDefault);
    if (found != sources.all.end() && !found->second) {
        return found->first;
    }
    // What the speakers play is never recorded: a microphone, whichever the server lists first.
    const auto microphone = std::find_if(sources.all.begin(), sources.all.end(),
                                         [](const auto& source) { return !source.second; });
    if (microphone == sources.all.end()) {
        return fail(kDomain, kNoMicrophoneCode, kNoMicrophoneMessage);
    }
    kLog.notice("the default source %{public}s is not a microphone: recording from %{public}s",
                sources.defaultName, microphone->first);
    return microphone->first;
}

void PulseAudioEngine::close() {
    if (mainloop_ == nullptr) {
        return;
    }
    {
        LoopLock lock(mainloop_);
        detachLocked();
    }
    teardown(std::exchange(mainloop_, nullptr), std::exchange(context_, nullptr),
             std::exchange(stream_, nullptr));
    running_ = false;
}

void PulseAudioEngine::detachLocked() {
    if (deadline_ != nullptr) {
        pa_threaded_mainloop_get_api(mainloop_)->time_free(deadline_);
        deadline_ = nullptr;
    }
    // Disconnecting ends the stream, which would otherwise report itself gone.
    if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
    }
}

void PulseAudioEngine::teardown(pa_threaded_mainloop* mainloop, pa_context* context,
                                pa_stream* stream) {
    // Joins the capture thread; it never waits on the server, so neither does this.
    pa_threaded_mainloop_stop(mainloop);
    if (stream != nullptr) {
        pa_stream_unref(stream);
    }
    if (context != nullptr) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_threaded_mainloop_free(mainloop);
}

void PulseAudioEngine::deliver(const void* data, std::size_t bytes) {
    if (failureReported_) {
        return;
    }
    const AudioBuffer buffer{kFormat, data, bytes / kFrameBytes};
    if (tap_) {
        tap_(buffer);
    }
    if (!firstBlock_) {
        firstBlock_ = true;
        firstBlockAt_ = std::chrono::steady_clock::now();
        pa_threaded_mainloop_signal(mainloop_, 0);
    }
}

void PulseAudioEngine::captureEnded(int code) {
    // Before `start` returns, `start` reports it; after `stop`, no one asked.
    if (!running_ || failureReported_) {
        return;
    }
    failureReported_ = true;
    if (code == PA_OK) {
        code = PA_ERR_CONNECTIONTERMINATED;
    }
    const Error error{kDomain, code, kStopped + reason(code)};
    kCaptureLog.error("%{public}s", error.description);
    if (failure_) {
        failure_(error);
    }
}

Expected<Done> probeMicrophone() {
    PulseAudioEngine engine;
    Expected<Done> opened = engine.open(PulseAudioEngine::Purpose::probe);
    engine.stop();
    if (opened) {
        kLog.debug("a capture stream opens on the default source");
    } else {
        kLog.debug("no capture stream: %{public}s", opened.error().description);
    }
    return opened;
}

}  // namespace talvo
