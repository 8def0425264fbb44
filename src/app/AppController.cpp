/*
 * Carries a push-to-talk dictation from the chord's press to its result, and keeps the HUD in step
 * with it. `beginDictation` checks sign-in and microphone, then starts the session, the stream and
 * the timers; `endDictation` collects the samples and the marked routes into a job; `runDictation`
 * awaits that job and posts `finishDictation` to report and clean up. Cancel, failure and
 * interruption leave this path early and undo the same pieces. `recordingRequested_`,
 * `runningDictations_` and `activeDictationID_` tell these paths what is still under way.
 * Callbacks and tasks hold the controller weakly, so it can go while they wait.
 */
#include "app/AppController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/HUDStatusRule.h"
#include "runtime/Log.h"
#include "runtime/PlatformWords.h"

namespace talvo {

namespace {

constexpr Logger kLog("Controller");

// Two decimals, so 1.234 becomes "1.23". `snprintf` bounds the write to the buffer and always ends
// it with a null.
std::string formatSeconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
    return buffer;
}

}  // namespace

// Observers are registered here and not in the constructor because they call `weak_from_this`,
// which yields an empty pointer until a `shared_ptr` owns the object. Callbacks made earlier would
// silently do nothing.
std::shared_ptr<AppController> AppController::create(AppEnvironment environment,
                                                     AppComponents components) {
    std::shared_ptr<AppController> controller(
        new AppController(environment, std::move(components)));
    controller->registerObservers();
    controller->refreshHUDStatus();
    return controller;
}

AppController::AppController(AppEnvironment environment, AppComponents components)
    : queue_(environment.queue),
      wallClock_(environment.wallClock),
      didBecomeActive_(environment.didBecomeActive),
      words_(std::move(environment.words)),
      session_(std::move(components.session)),
      permissions_(std::move(components.permissions)),
      backend_(std::move(components.backend)),
      auth_(std::move(components.auth)),
      llm_(std::move(components.llm)),
      updaterController_(std::move(components.updaterController)),
      hotkey_(std::move(components.hotkey)),
      onboardingWindow_(std::move(components.onboardingWindow)),
      makeCommandStore_(std::move(components.makeCommandStore)),
      routeGrace_(environment.queue),
      makeHUD_(std::move(components.makeHUD)),
      dictation_(std::move(components.dictation)),
      usage_(std::move(components.usage)),
      microphones_(std::move(components.microphones)),
      cues_(std::move(components.cues)),
      media_(std::move(components.media)) {}

// Wraps a member function so that a stored callback does not keep the controller alive. The lock
// holds it for the length of the call; once the controller is gone the callback does nothing.
std::function<void()> AppController::weakly(void (AppController::*action)()) {
    return [weakSelf = weak_from_this(), action] {
        if (auto self = weakSelf.lock()) {
            ((*self).*action)();
        }
    };
}

void AppController::registerObservers() {
    // The generic parameter lets one callable observe values of different types; the value itself
    // is ignored, since the action reads the current state afresh.
    auto refresh = [weakly = weakly(&AppController::refreshHUDStatus)](const auto&) { weakly(); };
    auto heartbeat = [weakly = weakly(&AppController::reportHeartbeat)](const auto&) { weakly(); };

    cancellables_.push_back(session_->state().observe(refresh));
    cancellables_.push_back(session_->state().observe(
        [weakly = weakly(&AppController::finishFailedRecording)](const RecordingState& state) {
            if (state.kind() == RecordingState::Kind::error) {
                weakly();
            }
        }));
    cancellables_.push_back(backend_->status().observe(refresh));
    cancellables_.push_back(isTranscribing.observe(refresh));
    cancellables_.push_back(didBecomeActive_.connect(
        [weakly = weakly(&AppController::handleAppDidBecomeActive)] { weakly(); }));

    const ObserveOptions queued{.changesOnly = false, .queue = &queue_};
    cancellables_.push_back(permissions_->microphone().observe(heartbeat, queued));
    cancellables_.push_back(permissions_->accessibility().observe(heartbeat, queued));
    cancellables_.push_back(permissions_->inputMonitoring().observe(heartbeat, queued));

    // Only a change of the signed-in user counts, not a refreshed token.
    auto previousUser = std::make_shared<std::optional<std::optional<Uuid>>>();
    cancellables_.push_back(
        auth_->session().observe([previousUser, heartbeat](const std::optional<Session>& session) {
            std::optional<Uuid> user;
            if (session) {
                user = session->userId;
            }
            // The outer optional separates "nothing seen yet" from "seen, and signed out". A first
            // value without a session therefore still sends a heartbeat; user A after it sends
            // another; a later session of the same A returns here.
            if (*previousUser && **previousUser == user) {
                return;
            }
            *previousUser = user;
            // The argument is a dummy: the generic lambda needs some value and ignores it.
            heartbeat(0);
        }));

    cancellables_.push_back(auth_->status().observe(
        [weakSelf = weak_from_this()](const AuthStatus& status) {
            auto self = weakSelf.lock();
            if (self && status.kind() != AuthStatus::Kind::unknown && !self->onboardingChecked_) {
                // Set before the check runs, so a status change that the check itself brings about
                // cannot start it a second time.
                self->onboardingChecked_ = true;
                self->runOnboardingCheck();
            }
        },
        queued));

    cancellables_.push_back(hotkeyActive.observe(heartbeat, {.changesOnly = true}));
}

// Made on first use and kept; later calls return the same list.
CommandList& AppController::commands() {
    if (!commands_) {
        commands_ = makeCommandStore_(*auth_);
    }
    return *commands_;
}

HUDPanel& AppController::hud() {
    if (!hud_) {
        hud_ = makeHUD_(*this);
    }
    return *hud_;
}

// Goes to `hud_` directly and not through `hud()`, which would build a panel merely to hide it.
void AppController::hideHUD() {
    if (hud_) {
        hud_->hide();
    }
}

// The gates run in order: signed in, a usable microphone, permission granted. A press stopped at
// one of them returns before the dictation number, the routes and `recordingRequested_` are
// touched, so tasks still processing earlier recordings are not affected.
void AppController::beginDictation(double pressTimestamp) {
    const double entry = wallClock_.now();
    const MicrophoneAuthorization microphone = permissions_->microphone().get();
    kLog.notice("beginDictation: press_to_entry=%ldms micPerm=%{public}s provider=%{public}s",
                durationMs(pressTimestamp, entry), microphoneAuthorizationName(microphone),
                backend_->id());

    if (!auth_->session().get()) {
        kLog.notice("chord pressed but signed out — prompting sign-in");
        // While this flag is up `derivedHUDStatus` gives nothing, so a refresh from an observer
        // cannot overwrite the prompt. `noticeTimer` lowers it again.
        showingSignInPrompt_ = true;
        hudStatus = HUDStatus::signInRequired();
        hud().show();
        spawn(queue_, noticeTimer(weak_from_this(), kSignInPromptSeconds,
                                  &AppController::showingSignInPrompt_));
        return;
    }
    if (microphone == MicrophoneAuthorization::restricted) {
        // Nothing the user can grant: there is no microphone to use. Said on the HUD, since
        // the chord otherwise seems to do nothing.
        kLog.error("press detected but no microphone can be used");
        usage_->report(Json{{"event_type", "dictation_blocked"}, {"reason", "no_microphone"}});
        // A press while the notice is already up starts no second timer; the one running ends the
        // notice.
        if (!showingMicrophoneNotice_) {
            showingMicrophoneNotice_ = true;
            hudStatus = HUDStatus::error(words_.microphoneUnavailable);
            hud().show();
            spawn(queue_, noticeTimer(weak_from_this(), kMicrophoneNoticeSeconds,
                                      &AppController::showingMicrophoneNotice_));
        }
        return;
    }
    if (microphone != MicrophoneAuthorization::authorized) {
        kLog.error("press detected but mic permission not granted");
        usage_->report(Json{{"event_type", "dictation_blocked"}, {"reason", "no_mic_permission"}});
        return;
    }

    pressCapturedAt_ = pressTimestamp;
    beginEntryAt_ = entry;
    // The new number marks this dictation as the latest. `finishDictation` compares its own number
    // with it to tell whether the routes and the HUD may belong to a newer press.
    ++activeDictationID_;

    // Pending grace timers go first: one left from the previous dictation could otherwise fire
    // during this one and clear a route just marked for it.
    routeGrace_.cancelAll();
    clearRoutes();
    // A notice gives way to the recording's own states.
    showingPasteNotice_ = false;

    const double a = wallClock_.now();
    hud().show();
    const double b = wallClock_.now();
    const double c = wallClock_.now();
    chooseSource();
    // `recordingStatus` shows the fallback note while the clock is below this time; 0 means no
    // note.
    microphoneNoteUntil_ = microphones_ && microphones_->takeFallbackNotice()
                               ? wallClock_.now() + kMicrophoneNoticeSeconds
                               : 0;
    session_->start();
    // Stands for the wish to record, which can be ahead of the session's state while the device is
    // still starting. Release, cancel, lock and the time limit consult it, so they also act on a
    // recording that is not through yet.
    recordingRequested_ = true;
    locked_ = false;
    hotkey_->setDictationActive(true);
    // The cue sounds as the kept recording begins; its echo is found and silenced in it.
    cueHeard_.reset();
    // True only when a start cue really plays. `feedStream` then holds the audio back until
    // `decideCue` has looked for the cue; without one, streaming begins with the first tick. It
    // also implies that `cues_` is set, which `decideCue` relies on.
    cueUndecided_ = cues_ && cues_->play(Cue::start);
    startStreaming();
    startRecordingTimers();
    if (media_) {
        media_->listeningStarted();
    }
    const double d = wallClock_.now();
    kLog.notice("beginDictation: hud_show=%ldms prepare=%ldms start_recording=%ldms",
                durationMs(a, b), durationMs(b, c), durationMs(c, d));
}

// Shared by the sign-in and microphone notices; the member pointer says which flag to lower. The
// controller is held weakly across the sleep.
Task<> AppController::noticeTimer(std::weak_ptr<AppController> weakSelf, double seconds,
                                  bool AppController::*showing) {
    co_await sleepFor(seconds);
    if (auto self = weakSelf.lock()) {
        // A dictation still under way keeps the HUD for its own status.
        if (self->runningDictations_.empty()) {
            self->hideHUD();
        }
        (*self).*showing = false;
        // Must follow the lowering of the flag, because `derivedHUDStatus` returns nothing while a
        // notice is showing.
        self->refreshHUDStatus();
    }
}

void AppController::showNotice(const std::string& message) {
    if (recordingRequested_ || !runningDictations_.empty()) {
        kLog.notice("not shown during a dictation: %{public}s", message);
        return;
    }
    // Lets each timer recognise its own notice. If notice 2 replaces notice 1, the first timer
    // wakes with 1 against a current 2 and returns, so notice 2 stays up for its full time.
    const std::uint64_t number = ++pasteNoticeNumber_;
    showingPasteNotice_ = true;
    hudStatus = HUDStatus::error(message);
    hud().show();
    // Takes its values as parameters and captures nothing. Parameters are copied into the
    // coroutine's frame, while captures would live in this local closure, which is gone once
    // `showNotice` returns and the coroutine is still asleep.
    const auto ending = [](std::weak_ptr<AppController> weakSelf, std::uint64_t notice) -> Task<> {
        co_await sleepFor(kNoticeSeconds);
        auto self = weakSelf.lock();
        // A recording since, or a newer notice, has the HUD now.
        if (!self || self->pasteNoticeNumber_ != notice || !self->showingPasteNotice_) {
            co_return;
        }
        self->showingPasteNotice_ = false;
        self->hideHUD();
        self->refreshHUDStatus();
    };
    spawn(queue_, ending(weak_from_this(), number));
}

// Gets the microphone ready ahead of a possible `beginDictation`. If no recording follows,
// `abandonPreparedRecording` is the counterpart that lets it go.
void AppController::prepareRecording() {
    // Only where the press may start a recording: the microphone stays shut otherwise.
    if (!auth_->session().get() ||
        permissions_->microphone().get() != MicrophoneAuthorization::authorized ||
        session_->state().get().isRecording() || recordingRequested_) {
        return;
    }
    chooseSource();
    session_->prepare();
}

void AppController::chooseSource() {
    session_->useSource(microphones_ ? microphones_->sourceToOpen() : std::string());
}

// Looks for the start cue in `recording`, which must begin at the recording's first sample, since
// the position found is later used as an offset into the whole. Returns false, leaving the
// question open, while there are too few samples; with `ended` no more will come, so it decides on
// what there is.
bool AppController::decideCue(std::span<const float> recording, bool ended) {
    const CueKeepOut& keepOut = cues_->keepOut();
    if (!ended && recording.size() < keepOut.samplesNeeded()) {
        return false;
    }
    cueUndecided_ = false;
    cueHeard_ = keepOut.find(recording);
    if (cueHeard_) {
        kLog.info("start cue heard at %ldms of the recording: kept out of it",
                  static_cast<long>(cueHeard_->begin * 1000 / RecordingSession::kSampleRate));
    }
    return true;
}

void AppController::playCue(Cue cue) {
    if (cues_) {
        cues_->play(cue);
    }
}

// Also clears `locked_`, so a caller that still needs to know whether the recording was locked
// must read it first, as `endDictation` does.
void AppController::listeningEnded() {
    stopRecordingTimers();
    locked_ = false;
    if (media_) {
        media_->listeningEnded();
    }
}

// Drops a leftover stream and its feed timer first. A backend may give no stream; the recording
// then travels only as the samples in the job.
void AppController::startStreaming() {
    takeStream();
    stream_ = backend_->beginStream();
    if (!stream_) {
        return;
    }
    streamedSamples_ = 0;
    streamFeed_ = queue_.scheduleRepeating(kStreamFeedSeconds, [weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) {
            self->feedStream();
        }
    });
}

void AppController::feedStream() {
    if (!stream_) {
        return;
    }
    // Nothing is streamed before the cue is decided, so these are the recording from its start.
    std::vector<float> fresh = session_->samplesFrom(streamedSamples_);
    // While undecided, `streamedSamples_` stays 0 and each tick reads the recording from its start
    // again. If 2500 samples are needed and the ticks see 1000, 2000 and 3000, the first two send
    // nothing and the third sends all 3000.
    if (cueUndecided_ && !decideCue(fresh, false)) {
        return;
    }
    if (!fresh.empty()) {
        if (cueHeard_) {
            // `fresh` is a slice, so its offset in the recording goes along to place the cue. This
            // has to happen before `streamedSamples_` moves on below.
            CueKeepOut::silence(fresh, streamedSamples_, *cueHeard_);
        }
        streamedSamples_ += fresh.size();
        stream_->append(fresh);
    }
}

// Stops the feeding and hands the stream to the caller. A caller that ignores the result destroys
// the stream, which is how aborted recordings end theirs.
std::unique_ptr<TranscriptionStream> AppController::takeStream() {
    streamFeed_.reset();
    return std::exchange(stream_, nullptr);
}

void AppController::abandonPreparedRecording() {
    if (!session_->state().get().isRecording() && !recordingRequested_) {
        session_->abandonPrepared();
    }
}

void AppController::markToolUse() {
    // A locked recording keeps the route it was locked with.
    if (locked_) {
        return;
    }
    // Pressing the key again within the grace window keeps the route, since its pending clear is
    // called off.
    routeGrace_.cancel(RouteGrace::Route::toolUse);
    toolUseModeForCurrentRecording = true;
    toolUseFlavorHeld = true;
    kLog.info("tool-use mode marked for current recording");
}

void AppController::releaseToolUse() {
    // A locked recording keeps the route it was locked with: its keys are let go on purpose.
    if (locked_) {
        return;
    }
    // While a command letter is held, the tool-use flavor stays set.
    if (!customCommandFlavorHeld.get()) {
        toolUseFlavorHeld = false;
    }
    // Only the held flavor ends at once; the route outlives it for the grace window. Keys let go
    // shortly before the chord thus still count, because `endDictation` stops the grace timers and
    // reads the route.
    scheduleRouteClear(RouteGrace::Route::toolUse);
    kLog.info("tool-use flavor cleared (shift released); route on grace");
}

void AppController::markCustomCommand(KeyCode keyCode) {
    if (locked_) {
        return;
    }
    // A key without a command changes nothing, so a command marked earlier stays.
    std::optional<DictationCommand> command = commands().commandForKeyCode(keyCode);
    if (!command) {
        return;
    }
    routeGrace_.cancel(RouteGrace::Route::customCommand);
    customCommandForCurrentRecording = command;
    customCommandFlavorHeld = command;
    kLog.info("custom command marked: %{public}s", command->name);
}

void AppController::releaseCustomCommand() {
    if (locked_) {
        return;
    }
    customCommandFlavorHeld = std::nullopt;
    scheduleRouteClear(RouteGrace::Route::customCommand);
    kLog.info("custom command flavor cleared (letter released); route on grace");
}

void AppController::scheduleRouteClear(RouteGrace::Route route) {
    routeGrace_.start(route, [weakSelf = weak_from_this(), route] {
        if (auto self = weakSelf.lock()) {
            self->expireRoute(route);
        }
    });
}

void AppController::expireRoute(RouteGrace::Route route) {
    routeGrace_.expired(route);
    if (route == RouteGrace::Route::toolUse) {
        toolUseModeForCurrentRecording = false;
        kLog.info("tool-use route cleared (grace window expired)");
    } else {
        customCommandForCurrentRecording = std::nullopt;
        kLog.info("custom command route cleared (grace window expired)");
    }
}

void AppController::clearRoutes() {
    toolUseModeForCurrentRecording = false;
    toolUseFlavorHeld = false;
    customCommandForCurrentRecording = std::nullopt;
    customCommandFlavorHeld = std::nullopt;
}

// Ends in one of three ways: nothing was recording, so the start is undone; the audio is too
// short, so the failure is reported here; or a job is spawned and `finishDictation` does the
// reporting and cleanup later.
void AppController::endDictation(double releaseTimestamp) {
    // The routes stand as they are at this moment.
    routeGrace_.cancelAll();

    if (!session_->state().get().isRecording()) {
        takeStream();
        listeningEnded();
        if (std::exchange(recordingRequested_, false)) {
            // A start that failed, or one not through yet when the chord was already let go:
            // nobody would stop it later, so the microphone is released and the HUD goes.
            session_->stop();
            if (runningDictations_.empty()) {
                hideHUD();
            }
        } else {
            session_->abandonPrepared();
        }
        hotkey_->setDictationActive(false);
        kLog.notice("endDictation: ignoring release — session not recording");
        return;
    }
    recordingRequested_ = false;
    // Read now because `listeningEnded` resets it, and the usage event needs it.
    const bool locked = locked_;
    listeningEnded();

    const double end = wallClock_.now();
    const long releaseToEnd = durationMs(releaseTimestamp, end);
    std::vector<float> samples = session_->stop();
    // Played after `stop` has returned the samples, so the end cue is not among them.
    playCue(Cue::end);
    std::unique_ptr<TranscriptionStream> stream = takeStream();
    // Still open when the recording ended before a feed tick had enough samples, or when there was
    // no stream to feed.
    if (cueUndecided_) {
        decideCue(samples, true);
    }
    if (cueHeard_) {
        // Offset 0, as this is the whole recording. The job's samples get the same silence as the
        // streamed copy.
        CueKeepOut::silence(samples, 0, *cueHeard_);
    }
    hotkey_->setDictationActive(false);
    const double stop = wallClock_.now();
    const long stopAndCollect = durationMs(end, stop);

    // Copied into the job, because the next press clears the routes while this dictation may still
    // be processing.
    const bool toolUse = toolUseModeForCurrentRecording.get();
    const std::optional<DictationCommand> command = customCommandForCurrentRecording.get();

    const long recordDuration = beginEntryAt_ > 0 ? durationMs(beginEntryAt_, end) : 0;
    const long pressToRelease =
        pressCapturedAt_ > 0 ? durationMs(pressCapturedAt_, releaseTimestamp) : 0;
    // Taken from the sample count and not from the clock, so time the device spent starting is not
    // counted. At 16000 samples a second, 24000 samples would be 1.5 seconds.
    const double audioSeconds = static_cast<double>(samples.size()) / RecordingSession::kSampleRate;

    kLog.notice(
        "endDictation: collected %ld samples release_to_end=%ldms stop_and_collect=%ldms "
        "record_duration=%ldms audio_seconds=%{public}s toolUse=%{bool}d customCommand=%{public}s",
        samples.size(), releaseToEnd, stopAndCollect, recordDuration, formatSeconds(audioSeconds),
        toolUse, command ? command->name : std::string("nil"));

    Json e = Json::object();
    e["ts"] = iso8601UTC(end);
    e["audio_seconds"] = audioSeconds;
    e["sample_count"] = samples.size();
    e["provider"] = backend_->id();
    e["tool_use"] = toolUse;
    e["release_to_end_ms"] = releaseToEnd;
    e["stop_and_collect_ms"] = stopAndCollect;
    e["record_duration_ms"] = recordDuration;
    e["press_to_release_ms"] = pressToRelease;
    e["locked"] = locked;
    if (command) {
        e["custom_command"] = command->name;
    }

    // No samples at all is the shortest recording, reported as such.
    if (audioSeconds < kMinimumRecordingSeconds) {
        if (!samples.empty()) {
            kLog.notice("endDictation: %ldms of audio is too short to be speech — not sent",
                        static_cast<long>(audioSeconds * 1000));
        }
        e["success"] = false;
        e["error"] = samples.empty() ? "empty" : "too_short";
        usage_->report(e);
        clearRoutes();
        hideHUD();
        return;
    }

    DictationJob job{std::move(samples), toolUse, command,          std::move(e),
                     activeDictationID_, stop,    wallClock_.now(), std::move(stream)};
    runningDictations_[activeDictationID_] =
        spawn(queue_, runDictation(weak_from_this(), queue_, *dictation_, std::move(job)));
    publishTranscribing();
}

Task<> AppController::runDictation(std::weak_ptr<AppController> weakSelf, MainQueue& queue,
                                   DictationRunner& runner, DictationJob job) {
    // Read before the job is moved into the runner.
    const long myID = job.myID;
    DictationOutcome outcome = co_await runner.run(std::move(job));
    if (outcome.abandoned) {
        co_return;
    }
    if (outcome.hudError) {
        if (auto self = weakSelf.lock()) {
            // The dictation still counts as running while its error is displayed, as its entry is
            // erased only in `finishDictation`. The strong reference ends with this block, so the
            // sleep does not keep the controller alive.
            self->hudStatus = HUDStatus::error(*outcome.hudError);
            self->playCue(Cue::failure);
        }
        // Shown for the full time even if the sleep ends early.
        const bool slept = co_await sleepFor(DictationOutcome::kErrorDisplaySeconds);
        (void)slept;
    }
    // A cancel that came while an alert or the error display was up still withholds the event.
    const bool cancelled = co_await currentTaskCancelled();
    // Posted and not called directly, because `finishDictation` erases this very task from
    // `runningDictations_`. The entry is also sure to be there by then, even if the run ended
    // without suspending.
    queue.post([weakSelf, event = std::move(outcome.event), myID, cancelled] {
        if (auto self = weakSelf.lock()) {
            self->finishDictation(myID, cancelled, event);
        }
    });
}

void AppController::finishFailedRecording() {
    // No recording runs, so Escape must reach applications again.
    hotkey_->setDictationActive(false);
    // Taking the flag makes the report and the notice happen once per requested recording. An
    // error state with no request pending goes no further than freeing the hotkey.
    if (!std::exchange(recordingRequested_, false)) {
        return;
    }
    // The microphone would not start, or went away: what was heard is a fragment, kept nowhere,
    // and the user is told rather than left looking at "Listening…" until they let go.
    kLog.error("recording failed: %{public}s", session_->state().get().message());
    session_->stop();
    takeStream();
    listeningEnded();
    playCue(Cue::failure);
    usage_->report(Json{{"ts", iso8601UTC(wallClock_.now())},
                        {"provider", backend_->id()},
                        {"tool_use", toolUseModeForCurrentRecording.get()},
                        {"success", false},
                        {"error", "microphone_unavailable"}});
    clearRoutes();
    if (!showingMicrophoneNotice_) {
        showingMicrophoneNotice_ = true;
        hudStatus = HUDStatus::error(std::string(kMicrophoneFailedText));
        hud().show();
        spawn(queue_, noticeTimer(weak_from_this(), kMicrophoneNoticeSeconds,
                                  &AppController::showingMicrophoneNotice_));
    }
}

void AppController::publishTranscribing() {
    const bool running = !runningDictations_.empty();
    // Written only on a change, so observers are not woken, and no heartbeat is sent, when a
    // second dictation joins a running one.
    if (isTranscribing.get() != running) {
        isTranscribing = running;
    }
}

void AppController::finishDictation(long myID, bool cancelled, const Json& event) {
    if (!cancelled) {
        usage_->report(event);
    }
    // Must come before the check below, or this task's own entry would count as a newer dictation.
    // Example: task 1 ends while recording 2 runs, so 1 differs from 2 and the routes and HUD are
    // left alone; had 2 been too short, nothing would run and task 1 cleans up.
    runningDictations_.erase(myID);
    publishTranscribing();
    // A newer press takes over only if it left something running: a recording or a task. One
    // that produced nothing (cancelled, empty, failed to start) leaves the cleanup to this task.
    const bool newerDictationRuns =
        session_->state().get().isRecording() || !runningDictations_.empty();
    if (myID != activeDictationID_ && newerDictationRuns) {
        kLog.info("endDictation: stale cleanup skipped (myID=%ld activeID=%ld)", myID,
                  activeDictationID_);
        return;
    }
    clearRoutes();
    hideHUD();
}

void AppController::cancelDictation() {
    // A recording asked for but not yet through counts: the cancel must not wait for the device.
    const bool recording = session_->state().get().isRecording() || recordingRequested_;
    const bool transcribing = isTranscribing.get();
    if (!recording && !transcribing) {
        return;
    }
    kLog.notice("dictation cancelled by user (recording=%{bool}d transcribing=%{bool}d)", recording,
                transcribing);
    routeGrace_.cancelAll();
    // The cancel acts on what it was pressed on: the recording while one runs, and only then on
    // the tasks still processing earlier recordings.
    usage_->report(Json{{"event_type", "dictation_cancelled"},
                        {"phase", recording ? "recording" : "transcribing"}});
    hotkey_->setDictationActive(false);
    if (recording) {
        recordingRequested_ = false;
        session_->stop();
        // Aborted: the service keeps nothing of it.
        takeStream();
        listeningEnded();
        playCue(Cue::cancel);
        clearRoutes();
        hideHUD();
        return;
    }
    playCue(Cue::cancel);
    // Each task ends as cancelled on its own, later on the main queue, and reports nothing.
    for (const auto& [id, task] : runningDictations_) {
        // The entries stay in the map, which is therefore not changed during the loop;
        // `finishDictation` erases them later.
        task.cancel();
    }
}

// Unlike `cancelDictation` it plays no cue and leaves earlier dictations processing. With nothing
// requested or recording, it just gives up the prepared microphone and reports nothing.
void AppController::dropInterruptedRecording() {
    const bool requested = std::exchange(recordingRequested_, false);
    if (!session_->state().get().isRecording() && !requested) {
        session_->abandonPrepared();
        return;
    }
    kLog.notice("dictation dropped: the chord was part of another shortcut");
    routeGrace_.cancelAll();
    usage_->report(Json{{"event_type", "dictation_cancelled"}, {"phase", "recording"}});
    hotkey_->setDictationActive(false);
    session_->stop();
    takeStream();
    listeningEnded();
    clearRoutes();
    // A dictation still being processed keeps its HUD.
    if (runningDictations_.empty()) {
        hideHUD();
    }
}

void AppController::handleAccessibilityLost() {
    kLog.error("%{public}s revoked — hotkey down, resetting dictation state", words_.pasteGrant);
    hotkeyActive = false;
    cancelDictation();
    // Needed besides the cancel, which returns early when nothing runs and leaves the HUD up while
    // cancelled tasks wind down.
    hideHUD();
    permissions_->refresh();
}

// Without a derived status the current one stays, which keeps a notice on the HUD. Unlike
// `tickRecordingClock`, this also sends a heartbeat and assigns the status without comparing it.
void AppController::refreshHUDStatus() {
    reportHeartbeat();
    if (std::optional<HUDStatus> status = derivedHUDStatus()) {
        hudStatus = std::move(*status);
    }
}

void AppController::tickRecordingClock() {
    // Each second, but the HUD redraws only when what it says changed.
    std::optional<HUDStatus> status = derivedHUDStatus();
    if (status && *status != hudStatus.get()) {
        hudStatus = std::move(*status);
    }
}

std::optional<HUDStatus> AppController::derivedHUDStatus() const {
    if (showingSignInPrompt_ || showingMicrophoneNotice_ || showingPasteNotice_) {
        return std::nullopt;
    }
    const bool recording = session_->state().get().isRecording();
    HUDStatus status = hudStatusFor(isTranscribing.get(), recording, backend_->status().get());
    // Only the plain listening status is replaced by the detailed one; another kind chosen by
    // `hudStatusFor` stays as it is.
    if (recording && status.kind() == HUDStatus::Kind::listening) {
        status = recordingStatus();
    }
    return status;
}

HUDStatus AppController::recordingStatus() const {
    // Clamped because the wall clock can be set back during a recording.
    const double elapsed = std::max(0.0, wallClock_.now() - beginEntryAt_);
    const double left = kMaximumRecordingSeconds - elapsed;
    std::optional<int> secondsLeft;
    if (left <= kEndingWarningSeconds) {
        // Rounded up, so 9.2 seconds left reads 10 and 0.3 reads 1; zero appears only when the
        // time is used up. Elapsed time is cut down instead: 61.8 reads 61.
        secondsLeft = static_cast<int>(std::ceil(std::max(0.0, left)));
    }
    if (locked_) {
        return HUDStatus::locked(chordText_, static_cast<int>(elapsed), secondsLeft);
    }
    std::string note;
    if (wallClock_.now() < microphoneNoteUntil_) {
        note = MicrophoneChoice::kFallbackNotice;
    }
    return HUDStatus::listening(secondsLeft, std::move(note));
}

void AppController::setChordText(std::string chord) {
    chordText_ = std::move(chord);
    // Brings a new chord text to the HUD at once if a locked recording is showing it.
    tickRecordingClock();
}

void AppController::lockRecording() {
    if (!recordingRequested_ || locked_) {
        return;
    }
    // The routes stand as they are now; letting go of the keys does not change them.
    routeGrace_.cancelAll();
    locked_ = true;
    kLog.notice("recording locked: hands-free until the chord is pressed again");
    tickRecordingClock();
}

void AppController::startRecordingTimers() {
    stopRecordingTimers();
    // The HUD's clock, read afresh each second: the lock's time and the limit's countdown.
    recordingClock_ = queue_.scheduleRepeating(1.0, weakly(&AppController::tickRecordingClock));
    recordingLimit_ =
        queue_.postAfter(kMaximumRecordingSeconds, weakly(&AppController::recordingReachedLimit));
}

// Can run inside the limit's own callback, through `recordingReachedLimit` and `endDictation`, so
// the work item is cancelled and replaced while it executes.
void AppController::stopRecordingTimers() {
    recordingClock_.reset();
    recordingLimit_.cancel();
    recordingLimit_ = WorkItem{};
}

void AppController::recordingReachedLimit() {
    if (!recordingRequested_) {
        return;
    }
    kLog.notice("recording reached its limit of %ld minutes — transcribing it",
                static_cast<long>(kMaximumRecordingSeconds / 60));
    // No key was released, so the present moment stands in for the release time: the release delay
    // comes out near 0, and the press-to-release time spans the whole recording.
    endDictation(wallClock_.now());
}

}  // namespace talvo
