/*
 * Scales a stored sound by the requested volume and plays it through a PulseAudio connection
 * opened for that one cue. The public call only posts to the cue thread, whose handler does the
 * blocking work of connecting, writing and draining. A failure is logged and the cue is given up.
 */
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
    : sounds_(std::move(sounds)),
      thread_("talvo-cues", [this](Cue cue, double volume) { playNow(cue, volume); }) {}

void PulseCuePlayer::play(Cue cue, double volume) {
    thread_.post(cue, volume);
}

void PulseCuePlayer::playNow(Cue cue, double volume) {
    const auto sound = sounds_.find(cue);
    if (sound == sounds_.end() || sound->second.empty()) {
        return;
    }
    std::vector<float> samples = sound->second;
    for (float& sample : samples) {
        sample = static_cast<float>(sample * volume);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 16000, 1};
    // A short buffer: the cue starts at once rather than after the server's default 2 s.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // In bytes: 16000 samples a second * 4 bytes / 50 = 1280, which is 320 samples or 20 ms. The
    // fields set to -1 are left to the server.
    attr.tlength = 16000 * 4 / 50;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Talvo", PA_STREAM_PLAYBACK, nullptr, "cue", &spec,
                                      nullptr, &attr, &error);
    if (stream == nullptr) {
        kLog.notice("cue not played: %{public}s", pa_strerror(error));
        return;
    }
    // The write returns once the samples are handed over, not once they are heard; without the
    // drain, freeing the stream would cut off the cue's end.
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0 ||
        pa_simple_drain(stream, &error) < 0) {
        kLog.notice("cue not played through: %{public}s", pa_strerror(error));
    }
    pa_simple_free(stream);
}

}  // namespace talvo
