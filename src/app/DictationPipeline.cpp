#include "app/DictationPipeline.h"

#include "audio/RecordingSession.h"
#include "net/HttpClient.h"
#include "runtime/Log.h"
#include "runtime/PlatformWords.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("Controller");

// Resumes once `down` is false, or after `seconds`; at once when it is false already.
ContinuationAwaiter<Done> whenLetGo(const Observable<bool>& down, double seconds) {
    return suspendUntil<Done>([&down, seconds](Continuation<Done> resumed) {
        if (!down.get()) {
            resumed.resume(Done{});
            return;
        }
        auto watching = std::make_shared<Subscription>();
        *watching = down.observe([resumed, watching](const bool& held) {
            if (!held) {
                resumed.resume(Done{});
            }
        });
        const WorkItem timer = resumed.queue().postAfter(seconds, [resumed, watching] {
            watching->cancel();
            resumed.resume(Done{});
        });
        resumed.onCancel([timer, watching](const Continuation<Done>& woken) {
            timer.cancel();
            watching->cancel();
            woken.resume(Done{});
        });
    });
}

// Signs out on a turn of its own, unless the account's owner has gone by then.
Task<> signOutDetached(Account& account, std::weak_ptr<const int> alive) {
    if (!alive.expired()) {
        co_await account.signOut();
    }
}

}  // namespace

Alert DictationPipeline::sessionExpiredAlert(const PlatformWords& words) {
    return {"Sign in again",
            "Your Talvo session expired. Please sign in again from the " + words.iconPlace + ".",
            Alert::Style::informational};
}

std::string DictationPipeline::pasteByHandMessage(const PlatformWords& words) {
    return "Text copied — press " + words.pasteKeys + " to paste";
}

Alert DictationPipeline::assistFailedAlert() {
    return {"Couldn't run that",
            "Talvo couldn't reach the AI to process your request, so nothing was pasted. Check "
            "your connection and try again.",
            Alert::Style::warning};
}

Task<DictationOutcome> DictationPipeline::run(DictationJob job) {
    // Copies the ports and hands over a token instead of using this, since the pipeline may be
    // destroyed while the coroutine is suspended.
    return process(ports_, owner_.token(), std::move(job));
}

Task<DictationOutcome> DictationPipeline::process(Ports context, std::weak_ptr<const int> alive,
                                                  DictationJob job) {
    DictationOutcome outcome{std::move(job.event)};
    Json& e = outcome.event;
    const double created = job.createdAt;
    const long overhead = durationMs(job.stopTime, created);
    e["pre_task_overhead_ms"] = overhead;
    const double entered = context.wallClock.now();
    const long queued = durationMs(created, entered);
    kLog.notice("endDictation: task entered queued=%ldms pre_task=%ldms", queued, overhead);
    e["queued_ms"] = queued;

    std::optional<AssistFailure> failure;
    std::string text;
    // What the recogniser heard, before the assistant or a shortcut changed it.
    std::string transcript;
    bool transcribed = false;
    {
        if (alive.expired()) {
            co_return DictationOutcome{.abandoned = true};
        }
        const double t0 = context.wallClock.now();
        // A recording streamed while it was made is answered almost at once.
        Task<Expected<std::string>> transcription =
            job.stream ? job.stream->finish(job.samples)
                       : context.transcription.transcribe(job.samples);
        context.injector.expectPaste();
        Expected<std::string> heard = co_await transcription;
        e["streamed"] = job.stream && job.stream->streamed();
        if (heard) {
            text = std::move(*heard);
            transcript = text;
            transcribed = true;
            e["transcribe_ms"] = durationMs(t0, context.wallClock.now());
            e["transcribed_length"] = graphemeCount(text);
            kLog.info("endDictation: transcribed length=%ld", graphemeCount(text));
        } else {
            failure = heard.error();
        }
    }
    bool cancelled = co_await currentTaskCancelled();
    bool finished = false;
    bool pasteFailed = false;
    if (!failure && !cancelled && text.empty()) {
        e["success"] = true;
        e["empty_transcript"] = true;
        finished = true;
    }
    if (!failure && !cancelled && !finished) {
        // A command's prompt wins over tool use, which leaves the prompt to the service.
        std::optional<std::string> prompt;
        if (job.command) {
            kLog.info("endDictation: routing to LLM with custom prompt '%{public}s'",
                      job.command->name);
            prompt = job.command->prompt;
        } else if (job.toolUse) {
            kLog.info("endDictation: routing to LLM (default prompt)");
        }
        if (job.command || job.toolUse) {
            if (alive.expired()) {
                co_return DictationOutcome{.abandoned = true};
            }
            const double tL = context.wallClock.now();
            Task<Expected<std::string, AssistFailure>> generation =
                context.assistant.generate(text, prompt);
            Expected<std::string, AssistFailure> reply = co_await generation;
            if (reply) {
                text = std::move(*reply);
                e["llm_ms"] = durationMs(tL, context.wallClock.now());
            } else {
                failure = std::move(reply.error());
            }
        }
        cancelled = co_await currentTaskCancelled();
        if (!failure && !cancelled && !text.empty() && context.dictationText != nullptr) {
            text = context.dictationText->finish(text);
        }
        // The user's clipboard is read, to be put back after the paste, where no one waits on
        // it; again if it changed hands while being read.
        while (!failure && !cancelled && !text.empty() && !context.injector.readyToPaste()) {
            co_await context.injector.whenReadyToPaste();
            cancelled = co_await currentTaskCancelled();
        }
        // A paste sent while a key of the chord is still on its way up would reach the window
        // with it (Alt+V, Control+Shift+V): the text waits a moment for the hands to leave.
        if (!failure && !cancelled && !text.empty() && context.chordKeysDown != nullptr &&
            context.chordKeysDown->get()) {
            co_await whenLetGo(*context.chordKeysDown, kKeysLetGoSeconds);
            cancelled = co_await currentTaskCancelled();
        }
        if (!failure && !cancelled) {
            e["success"] = true;
            if (!text.empty()) {
                const double tP = context.wallClock.now();
                pasteFailed = !context.injector.paste(text);
                e["paste_ms"] = durationMs(tP, context.wallClock.now());
                if (pasteFailed) {
                    e["success"] = false;
                    e["error"] = "paste_failed";
                } else {
                    e["pasted_length"] = graphemeCount(text);
                }
            }
        }
    }
    // Shown once the history has the dictation: an alert waits on the user, who may quit.
    std::optional<Alert> alert;
    const bool copiedInstead = pasteFailed && context.injector.holdsPastedText();
    if (copiedInstead) {
        // The text is on the clipboard: the user pastes it themselves.
        kLog.error(
            "paste failed: the keystroke could not be sent; the text stays on the clipboard");
        outcome.hudError = pasteByHandMessage(context.words);
    } else if (pasteFailed) {
        kLog.error("paste failed: neither the keystroke nor the clipboard took the text");
        outcome.hudError = kPasteFailedMessage;
    } else if (cancelled) {
        kLog.notice("transcribe/LLM/paste cancelled by user");
    } else if (failure && httpStatusCode(*failure) == 401) {
        kLog.error("session expired (HTTP 401)");
        e["success"] = false;
        e["error"] = "session_expired";
        if (!alive.expired()) {
            spawn(context.queue, signOutDetached(context.account, alive));
            alert = sessionExpiredAlert(context.words);
        }
    } else if (failure && std::holds_alternative<LLMError>(*failure)) {
        // A server's error text is the server's to size; the log and the event keep its start.
        const std::string description = excerpt(describe(*failure));
        kLog.error("assist failed: %{public}s", description);
        e["success"] = false;
        e["error"] = description;
        if (!alive.expired()) {
            alert = assistFailedAlert();
        }
    } else if (failure) {
        const std::string description = excerpt(describe(*failure));
        kLog.error("transcribe failed: %{public}s", description);
        e["success"] = false;
        e["error"] = description;
        outcome.hudError = kTranscribeFailedMessage;
    }
    // Written after the paste, never on its way.
    if (context.history != nullptr && !alive.expired() && (!transcribed || !transcript.empty())) {
        HistoryEntry entry;
        entry.createdAt = job.stopTime;
        entry.route = job.command   ? HistoryRoute::command
                      : job.toolUse ? HistoryRoute::assistant
                                    : HistoryRoute::dictation;
        if (job.command) {
            entry.commandLetter = job.command->letter;
            entry.commandName = job.command->name;
            entry.commandPrompt = job.command->prompt;
        }
        entry.transcript = transcript;
        if (transcribed && !failure && text != transcript) {
            entry.finalText = text;
        }
        entry.durationMs = static_cast<long>(static_cast<double>(job.samples.size()) * 1000 /
                                             RecordingSession::kSampleRate);
        if (cancelled) {
            entry.outcome = HistoryOutcome::cancelled;
        } else if (failure) {
            entry.outcome = HistoryOutcome::failed;
            entry.failure = excerpt(describe(*failure));
        } else if (pasteFailed) {
            entry.outcome = copiedInstead ? HistoryOutcome::copied : HistoryOutcome::failed;
            entry.failure = copiedInstead ? "" : "the text could not be pasted";
        } else if (text.empty()) {
            entry.outcome = HistoryOutcome::empty;
        }
        // A failed transcription keeps its recording, to be retried; the assistant's failure
        // keeps the transcript, which is enough.
        const bool keepRecording = !cancelled && failure && !transcribed;
        const DictationHistory::Recorded recorded = context.history->record(
            std::move(entry),
            keepRecording ? std::span<const float>(job.samples) : std::span<const float>());
        if (keepRecording && outcome.hudError == kTranscribeFailedMessage &&
            context.history->keeps()) {
            outcome.hudError = recorded.recordingKept ? kTranscribeFailedSavedMessage
                                                      : kTranscribeFailedNotSavedMessage;
        }
    }
    if (alert && !alive.expired()) {
        Task<> shown = context.alerts.runModal(*alert);
        co_await shown;
    }
    co_return outcome;
}

}  // namespace talvo
