// Runs under with-sound.sh: a sound server of its own whose default source "vmic" hears what is
// played to the sink "micfeed".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/CanberraCuePlayer.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/PulseSourceList.h"
#include "runtime/ManualMainQueue.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With one channel a frame is one sample, so frame counts serve as sample counts below, and 16000
// of them make a second.
constexpr AudioFormat kMono16k{16000, 1, SampleType::float32};

// What one engine's tap and failure handler have seen so far.
struct Seen {
    int buffers = 0;
    std::size_t frames = 0;
    // Buffers of another format, without data or without frames. They are counted here and
    // asserted on by the test thread.
    int malformed = 0;
    // The largest absolute sample so far. It does not fall again, so silence has to be checked
    // before anything is played.
    float peak = 0;
    // Set only while a held call lasts; ordinary calls leave it false.
    bool inTap = false;
    int failures = 0;
    int buffersAfterFailure = 0;
    std::string lastError;
};

// A tap and a failure handler that record what reaches them, for the test thread to wait on.
class Recorder {
  public:
    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // engine it is given to. The tests declare it before the engine for that reason.
    AudioEngine::Tap tap() {
        return [this](const AudioBuffer& buffer) {
            bool hold = false;
            {
                std::lock_guard lock(mutex_);
                ++seen_.buffers;
                seen_.frames += buffer.frameCount;
                // Checked before the cast: the samples may be read as floats only when the format
                // says so.
                if (buffer.format != kMono16k || buffer.data == nullptr || buffer.frameCount == 0) {
                    ++seen_.malformed;
                } else {
                    const auto* samples = static_cast<const float*>(buffer.data);
                    for (std::size_t i = 0; i < buffer.frameCount; ++i) {
                        seen_.peak = std::max(seen_.peak, std::fabs(samples[i]));
                    }
                }
                if (seen_.failures > 0) {
                    ++seen_.buffersAfterFailure;
                }
                // Taking the request also clears it, so one call lingers and the ones after it run
                // at full speed.
                hold = std::exchange(holdNext_, false);
                seen_.inTap = hold;
            }
            changed_.notify_all();
            // The sleep is outside the lock. Otherwise the test thread could not see inTap, or
            // take a snapshot, until the call was over.
            if (hold) {
                // A slow consumer: long enough for the test thread to act while this call lasts.
                std::this_thread::sleep_for(50ms);
                std::lock_guard lock(mutex_);
                seen_.inTap = false;
            }
        };
    }

    AudioEngine::Failure failure() {
        return [this](const Error& error) {
            {
                std::lock_guard lock(mutex_);
                ++seen_.failures;
                seen_.lastError = error.description;
            }
            changed_.notify_all();
        };
    }

    // The next tap call lingers, flagged as under way.
    void holdNextCall() {
        // Takes effect at the next buffer, not at once; wait for inTap to know that the call has
        // begun.
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }

    Seen snapshot() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // The predicate runs with the mutex held and gets the state as its argument. It must not call
    // snapshot() on the same recorder, which would lock the mutex twice. At the time limit the
    // result is whatever the predicate says then.
    template <class Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(seen_); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
    bool holdNext_ = false;
};

// Keeps spaces and other special characters in a path from the shell. The path itself must not
// contain a single quote, which would end the quoting early.
std::string quoted(const std::filesystem::path& path) {
    // Appended piece by piece: GCC 12 at -O3 mistakes "'" + string for an overlapping copy.
    std::string out = "'";
    out += path.string();
    out += '\'';
    return out;
}

// Returns the status of the shell, where 0 is success. For a command put in the background it only
// tells that the shell launched it.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// The command's standard output without its trailing newline; empty when it fails.
std::string outputOf(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        out += chunk;
    }
    // For a pipeline this is the status of its last command, so a closing grep that matches
    // nothing also yields the empty string.
    if (::pclose(pipe) != 0) {
        return {};
    }
    // The cast matters: isspace is undefined for a negative char, which bytes outside ASCII can
    // be.
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) {
        out.pop_back();
    }
    return out;
}

// A message that starts with `prefix` and goes on to say why.
bool saysWhy(const std::string& message, const std::string& prefix) {
    // The prefix alone is not enough: "Cannot open the microphone: " with nothing after it is
    // rejected by the size comparison.
    return message.starts_with(prefix) && message.size() > prefix.size();
}

// A fresh folder that is deleted with its contents at the end of the scope. When it cannot be
// created the path stays empty, and the destructor then removes nothing.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "talvo-mic-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real
        // name.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for a scope and puts the former state back at its end. Only the
// pointer to the name is kept, so the name has to outlive the object, as a string literal does.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied before setenv, which may invalidate the string that getenv returned.
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedVariable() {
        // The optional tells a variable that was unset from one that was set but empty; the first
        // is removed again rather than set to nothing.
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

TEST(PulseAudioEngineTest, CapturesTheDefaultSourceAsMonoFloatAtSixteenKilohertz) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path speech = folder.path() / "speech.wav";
    ASSERT_EQ(run("flite -voice rms -t 'Please move the budget meeting to Thursday afternoon.' "
                  "-o " +
                  quoted(speech)),
              0);

    Recorder recorder;
    PulseAudioEngineFactory factory;
    std::unique_ptr<AudioEngine> engine = factory.makeEngine({});
    EXPECT_EQ(engine->inputFormat(), kMono16k);
    engine->installTap(4096, recorder.tap(), recorder.failure());
    const Expected<Done> started = engine->start();
    ASSERT_TRUE(started) << started.error().description;
    const Clock::time_point startedAt = Clock::now();
    // What arrived before this point is subtracted below, so the rate is measured over the same
    // span as the clock.
    const Seen atStart = recorder.snapshot();
    EXPECT_GE(atStart.buffers, 1) << "start returns once audio has reached the tap";

    // Nothing plays into the microphone yet, so the peak that follows is the speech.
    ASSERT_TRUE(recorder.waitUntil([](const Seen& seen) { return seen.buffers >= 10; }));
    EXPECT_LT(recorder.snapshot().peak, 0.01F);
    // paplay returns once the file has been played. The wait after it only allows for audio still
    // on its way to the tap.
    ASSERT_EQ(run("paplay --device=micfeed " + quoted(speech)), 0);
    EXPECT_TRUE(recorder.waitUntil([](const Seen& seen) { return seen.peak > 0.05F; }))
        << "peak " << recorder.snapshot().peak;

    const Seen atEnd = recorder.snapshot();
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedAt).count();
    // Frames over 16000 are seconds: 48000 frames are 3 seconds. The tolerance of 0.3 is 4800
    // frames either way, so a lost or doubled stretch longer than that shows.
    const double received = static_cast<double>(atEnd.frames - atStart.frames) / 16000;
    EXPECT_NEAR(received, elapsed, 0.3) << "audio keeps pace with the clock: none lost or repeated";
    EXPECT_EQ(atEnd.malformed, 0);
    EXPECT_EQ(atEnd.failures, 0);

    engine->removeTap();
    const Clock::time_point stopping = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stopping, 500ms);
}

TEST(PulseAudioEngineTest, AfterRemoveTapReturnsTheTapIsNeverCalledAgain) {
    Recorder recorder;
    Recorder ticks;
    PulseAudioEngineFactory factory;
    std::unique_ptr<AudioEngine> engine = factory.makeEngine({});
    engine->installTap(4096, recorder.tap(), recorder.failure());
    ASSERT_TRUE(engine->start());
    // A second recording of the same microphone keeps time in blocks of audio.
    std::unique_ptr<AudioEngine> clock = factory.makeEngine({});
    clock->installTap(4096, ticks.tap(), ticks.failure());
    ASSERT_TRUE(clock->start());

    recorder.holdNextCall();
    // From here the tap is inside its 50 ms sleep, so removeTap is called while a call is under
    // way.
    ASSERT_TRUE(recorder.waitUntil([](const Seen& seen) { return seen.inTap; }));
    engine->removeTap();
    const Seen atRemoval = recorder.snapshot();
    EXPECT_FALSE(atRemoval.inTap) << "the call under way ended before removeTap returned";

    const int ticksAtRemoval = ticks.snapshot().buffers;
    // Ten more buffers on the second recording prove that audio went on flowing. A plain sleep
    // could pass merely because the server had stalled.
    ASSERT_TRUE(
        ticks.waitUntil([&](const Seen& seen) { return seen.buffers >= ticksAtRemoval + 10; }));
    EXPECT_EQ(recorder.snapshot().buffers, atRemoval.buffers);
    engine->stop();
    clock->stop();
}

TEST(PulseAudioEngineTest, WithoutASoundServerStartAndTheProbeFailAtOnceSayingWhy) {
    // The counterpart to the failures below: it shows that they come from the changed address and
    // not from the rig.
    EXPECT_TRUE(probeMicrophone()) << "with the rig's server a capture stream opens";

    // Read when a connection is made, so it applies to the engine made below.
    ScopedVariable server("PULSE_SERVER", "unix:/nonexistent/talvo/native");
    Recorder recorder;
    PulseAudioEngineFactory factory;
    std::unique_ptr<AudioEngine> engine = factory.makeEngine({});
    engine->installTap(4096, recorder.tap(), recorder.failure());
    const Clock::time_point began = Clock::now();
    const Expected<Done> started = engine->start();
    EXPECT_LT(Clock::now() - began, 1s) << "an absent server is known at once, not at the limit";
    ASSERT_FALSE(started);
    EXPECT_TRUE(saysWhy(started.error().description, "Cannot open the microphone: "))
        << started.error().description;
    engine->stop();
    EXPECT_EQ(recorder.snapshot().buffers, 0);
    // The error is the return value of start; the failure handler is for a capture that had begun.
    EXPECT_EQ(recorder.snapshot().failures, 0);

    const Expected<Done> probed = probeMicrophone();
    ASSERT_FALSE(probed);
    EXPECT_TRUE(saysWhy(probed.error().description, "Cannot open the microphone: "))
        << probed.error().description;
}

TEST(PulseAudioEngineTest, TheSourcesAreListedAsTheyComeAndGoAndTheChosenOneIsRecorded) {
    ManualMainQueue queue;
    PulseSourceList list(queue);
    // Runs the queued work first, since the list delivers its changes through the queue and
    // nothing else runs it here.
    const auto listed = [&](const std::string& name) {
        queue.runUntilIdle();
        const std::vector<CaptureSource>& sources = list.sources().get();
        return std::any_of(sources.begin(), sources.end(),
                           [&](const CaptureSource& source) { return source.name == name; });
    };
    // Asks again every 10 ms for up to 5 seconds. The condition runs on this thread, so a
    // condition that uses listed also moves the queue along.
    const auto waitFor = [&](const auto& condition) {
        const auto deadline = Clock::now() + 5s;
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    // Waited for first, so that the loop below has a filled list to look at; over an empty one it
    // would pass without checking anything.
    ASSERT_TRUE(waitFor([&] { return listed("vmic"); }));
    for (const CaptureSource& source : list.sources().get()) {
        EXPECT_EQ(source.name.find(".monitor"), std::string::npos) << "outputs are not listed";
    }

    // A second microphone, plugged in: listed by its description.
    const std::string feed = outputOf(
        "pactl load-module module-null-sink sink_name=usbfeed rate=16000 channels=1 norewinds=1");
    // Kept as a string because the same command plugs the microphone in again at the end.
    const std::string load =
        "pactl load-module module-remap-source source_name=usbmic master=usbfeed.monitor "
        "source_properties=device.description=USB-Microphone";
    std::string microphone = outputOf(load);
    // Holds pointers to the module numbers, not copies, so at the end it unloads whatever the
    // variables contain by then. The microphone goes before the feed, as it is built on the feed's
    // monitor.
    struct Unload {
        std::vector<const std::string*> modules;
        ~Unload() {
            for (const std::string* module : modules) {
                if (!module->empty()) {
                    // The module may be gone already if the test ends between unplugging and
                    // plugging in again, so the complaint is dropped.
                    run("pactl unload-module " + *module + " 2>/dev/null");
                }
            }
        }
    } unload{{&microphone, &feed}};
    ASSERT_FALSE(microphone.empty());
    ASSERT_TRUE(waitFor([&] { return listed("usbmic"); }));
    for (const CaptureSource& source : list.sources().get()) {
        if (source.name == "usbmic") {
            EXPECT_EQ(source.description, "USB-Microphone");
        }
    }

    // Chosen, it is what is recorded: speech into the default's feed does not reach it.
    TempFolder folder;
    const std::filesystem::path speech = folder.path() / "speech.wav";
    ASSERT_EQ(run("flite -voice rms -t 'Testing one two three.' -o " + quoted(speech)), 0);
    {
        Recorder recorder;
        PulseAudioEngine engine("usbmic");
        engine.installTap(4096, recorder.tap(), recorder.failure());
        const Expected<Done> started = engine.start();
        ASSERT_TRUE(started) << started.error().description;
        ASSERT_EQ(run("paplay --device=micfeed " + quoted(speech)), 0);
        // Checked before anything is played into the chosen microphone's own feed, because the
        // peak keeps its highest value.
        EXPECT_LT(recorder.snapshot().peak, 0.01F) << "the default's speech";
        ASSERT_EQ(run("paplay --device=usbfeed " + quoted(speech)), 0);
        EXPECT_TRUE(recorder.waitUntil([](const Seen& seen) { return seen.peak > 0.05F; }));
        engine.stop();
    }

    // Unplugged: no longer listed, and a recording asked of it says why it cannot be.
    ASSERT_EQ(run("pactl unload-module " + microphone), 0);
    // The server's change has to be seen before the recording is asked for, so that the refusal is
    // about a source known to be gone.
    ASSERT_TRUE(waitFor([&] { return !listed("usbmic"); }));
    PulseAudioEngine gone("usbmic");
    const Expected<Done> refused = gone.start();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, PulseAudioEngine::kChosenMissingMessage);

    // Back: listed again.
    microphone = outputOf(load);
    ASSERT_TRUE(waitFor([&] { return listed("usbmic"); }));
}

// Talvo's own cues, as the theme's player hands them over.
struct OwnCues final : CuePlayer {
    std::mutex mutex;
    std::vector<Cue> played;
    // The volume is ignored; only which cues arrive, and in what order, is compared. The lock lets
    // the player call from a thread of its own.
    void play(Cue cue, double) override {
        std::lock_guard lock(mutex);
        played.push_back(cue);
    }
    std::vector<Cue> snapshot() {
        std::lock_guard lock(mutex);
        return played;
    }
};

TEST(CueSoundsTest, TheThemesSoundsPlayWhereItHasThemAndTalvosOwnOtherwise) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path speakers = folder.path() / "speakers.raw";
    const std::filesystem::path recorder = folder.path() / "parec.pid";
    // What the speakers play, from now on.
    ASSERT_EQ(run("parec -d spk.monitor --format=s16le --rate=16000 --channels=1 > " +
                  quoted(speakers) + " & echo $! > " + quoted(recorder)),
              0);
    // Reads the whole recording anew on each call, so it sees what was added since; a file that
    // cannot be opened counts as silence. The samples are widened to int before abs, so that
    // -32768 becomes 32768 without overflow.
    const auto loudest = [&] {
        FILE* file = std::fopen(speakers.c_str(), "rb");
        int peak = 0;
        if (file != nullptr) {
            std::int16_t sample = 0;
            while (std::fread(&sample, sizeof sample, 1, file) == 1) {
                peak = std::max(peak, std::abs(static_cast<int>(sample)));
            }
            std::fclose(file);
        }
        return peak;
    };
    const auto within = [](auto condition) {
        const auto deadline = Clock::now() + 5s;
        while (!condition() && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        // Asked once more after the loop, so a condition that comes true right at the deadline
        // still counts.
        return condition();
    };

    // The recorder is in place once what the speakers play (silence, so far) reaches the file.
    ASSERT_TRUE(within([&] {
        std::error_code error;
        // 3200 bytes are 1600 samples of two bytes, a tenth of a second at 16 kHz. The error must
        // be tested too: for a missing file file_size returns the largest possible value, which
        // would pass the comparison.
        return std::filesystem::file_size(speakers, error) > 3200 && !error;
    }));
    OwnCues own;
    {
        CanberraCuePlayer player(own);
        player.play(Cue::start, 1.0);
        // If the theme's sound were not used, this cue would turn up in own and the comparison
        // below would fail.
        player.play(Cue::end, 0.8);
        EXPECT_TRUE(within([&] { return loudest() > 1000; })) << "the theme's sound reached them";
    }
    // The recorder was started in the background and would outlive the test; its process id was
    // written to the file by the shell.
    run("kill $(cat " + quoted(recorder) + ")");
    EXPECT_EQ(own.snapshot(), std::vector<Cue>{Cue::start}) << "the start cue is always Talvo's";

    // A sound the theme does not have: Talvo's own cue in its place.
    OwnCues fallback;
    {
        // Maps the cue to a name that no theme is expected to have, which forces the fallback.
        CanberraCuePlayer player(fallback, {{Cue::failure, "talvo-no-such-sound"}});
        player.play(Cue::failure, 1.0);
        // Polled, so the hand-over may also come after play has returned.
        EXPECT_TRUE(within([&] { return !fallback.snapshot().empty(); }));
    }
    EXPECT_EQ(fallback.snapshot(), std::vector<Cue>{Cue::failure});
}

TEST(PulseAudioEngineTest, TheSpeakersAreNeverRecordedAndWithoutAMicrophoneItSaysSo) {
    // Puts the rig back for the tests that follow, also when an ASSERT leaves this one early.
    // Declared first, it runs after the engines below are gone. The microphone is loaded again
    // only if it is missing, so that there are not two of them.
    struct RestoreRig {
        ~RestoreRig() {
            if (outputOf("pactl list short sources | cut -f2 | grep -x vmic").empty()) {
                run("pactl load-module module-remap-source source_name=vmic "
                    "master=micfeed.monitor >/dev/null");
            }
            run("pactl set-default-source vmic");
        }
    } restore;

    // The default source is the speakers' monitor: the microphone is recorded instead.
    ASSERT_EQ(run("pactl set-default-source spk.monitor"), 0);
    {
        Recorder recorder;
        PulseAudioEngine engine;
        engine.installTap(4096, recorder.tap(), recorder.failure());
        const Expected<Done> started = engine.start();
        ASSERT_TRUE(started) << started.error().description;
        const std::string vmic =
            outputOf("pactl list short sources | awk '$2 == \"vmic\" {print $1}'");
        // Rows with "-" as their client are skipped: those streams belong to modules such as the
        // remapped microphone itself. What remains is the engine's recording, and its second
        // column is the number of the source it reads.
        const std::string recordedFrom =
            outputOf("pactl list short source-outputs | awk '$3 != \"-\" {print $2}'");
        EXPECT_EQ(recordedFrom, vmic);
        engine.stop();
    }

    // Only outputs left: nothing is recorded, and the reason is the user's to read.
    const std::string module =
        outputOf("pactl list short modules | awk '/source_name=vmic/ {print $1}'");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    // What is left are monitors of outputs, and these must not be taken as a substitute for a
    // microphone.
    const Expected<Done> probed = probeMicrophone();
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().code, PulseAudioEngine::kNoMicrophoneCode);
    EXPECT_EQ(probed.error().description, "No microphone found");
    Recorder recorder;
    PulseAudioEngine engine;
    engine.installTap(4096, recorder.tap(), recorder.failure());
    const Expected<Done> started = engine.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().description, "No microphone found");
    EXPECT_EQ(recorder.snapshot().buffers, 0);
    engine.stop();
}

TEST(PulseAudioEngineTest, LosingTheMicrophoneEndsCaptureWithOneFailureAndNoMoreBuffers) {
    // A microphone of this test's own, so that the rig's stays for the other tests.
    const std::string module = outputOf(
        "pactl load-module module-remap-source source_name=lossmic master=micfeed.monitor");
    ASSERT_FALSE(module.empty());
    // Only the default has to be restored, as the microphone's module is unloaded in the course of
    // the test.
    struct RestoreDefault {
        ~RestoreDefault() { run("pactl set-default-source vmic"); }
    } restore;
    // The engine below is made without a source name, so it records from this default.
    ASSERT_EQ(run("pactl set-default-source lossmic"), 0);

    Recorder recorder;
    PulseAudioEngineFactory factory;
    std::unique_ptr<AudioEngine> engine = factory.makeEngine({});
    engine->installTap(4096, recorder.tap(), recorder.failure());
    const Expected<Done> started = engine->start();
    ASSERT_TRUE(started) << started.error().description;

    // Takes the source away while it is being recorded; the loss has to arrive through the failure
    // handler.
    ASSERT_EQ(run("pactl unload-module " + module), 0);
    ASSERT_TRUE(recorder.waitUntil([](const Seen& seen) { return seen.failures > 0; }));
    const Clock::time_point stopping = Clock::now();
    engine->stop();
    EXPECT_LT(Clock::now() - stopping, 500ms);

    // Taken after stop, so a second failure or a late buffer from the time of stopping would be
    // counted too.
    const Seen seen = recorder.snapshot();
    EXPECT_EQ(seen.failures, 1);
    EXPECT_EQ(seen.buffersAfterFailure, 0);
    EXPECT_TRUE(saysWhy(seen.lastError, "The microphone stopped delivering audio: "))
        << seen.lastError;
}

}  // namespace
}  // namespace talvo
