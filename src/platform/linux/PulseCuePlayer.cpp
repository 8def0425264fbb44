#include "platform/linux/PulseCuePlayer.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/simple.h>

#include "runtime/Log.h"

namespace talvo {

namespace {

constexpr Logger kLog("Sound", LogDelivery::handOff);

}  // namespace

PulseCuePlayer::PulseCuePlayer(std::map<Cue, std::vector<float>> sounds)
    : sounds_(std::move(sounds)), thread_([this] { run(); }) {}

PulseCuePlayer::~PulseCuePlayer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PulseCuePlayer::play(Cue cue, double volume) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(cue, volume);
    }
    wake_.notify_all();
}

void PulseCuePlayer::run() {
    pthread_setname_np(pthread_self(), "talvo-cues");
    for (;;) {
        std::pair<Cue, double> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (quit_) {
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        const auto sound = sounds_.find(next.first);
        if (sound == sounds_.end() || sound->second.empty()) {
            continue;
        }
        std::vector<float> samples = sound->second;
        for (float& sample : samples) {
            sample = static_cast<float>(sample * next.second);
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
        // A short buffer: the cue starts at once rather than after the server's default 2 s.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = 16000 * 4 / 50;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        pa_simple* stream = pa_simple_new(nullptr, "Talvo", PA_STREAM_PLAYBACK, nullptr, "cue",
                                          &spec, nullptr, &attr, &error);
        if (stream == nullptr) {
            kLog.notice("cue not played: %{public}s", pa_strerror(error));
            continue;
        }
        if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0 ||
            pa_simple_drain(stream, &error) < 0) {
            kLog.notice("cue not played through: %{public}s", pa_strerror(error));
        }
        pa_simple_free(stream);
    }
}

}  // namespace talvo
