/*
 * Puts a history entry through transcription and the assistant a second time, and pastes a given
 * text. The retry reads the entry once, gathers its results in locals and hands them to the
 * history in one completeRetry near the end, so the failures before that call change nothing
 * there. Of the two paste coroutines, pasteTextTelling awaits pasteText and turns its false into a
 * message; pasteText itself waits until the injector is ready.
 */
#include "app/HistoryActions.h"

#include "app/DictationPipeline.h"
#include "runtime/Log.h"
#include "runtime/Text.h"

namespace talvo {

namespace {

constexpr Logger kLog("History");

}  // namespace

Task<Expected<HistoryEntry>> retryHistoryEntry(DictationHistory& history,
                                               TranscriptionProvider& transcription,
                                               Assistant& assistant, std::int64_t id,
                                               const DictationText* text) {
    // A copy, so the route, prompt and transcript stay as they were read here while the coroutine
    // is suspended below.
    const std::optional<HistoryEntry> entry = history.find(id);
    if (!entry || !entry->retryable()) {
        co_return fail("History", 1, "There is nothing to retry.");
    }
    kLog.info("history: retrying entry %ld", static_cast<long>(id));
    std::string transcript = entry->transcript;
    if (entry->audioKept()) {
        std::optional<std::vector<float>> samples = history.recording(id);
        if (!samples) {
            co_return fail("History", 2, "Its recording can no longer be read.");
        }
        Task<Expected<std::string>> transcribing = transcription.transcribe(std::move(*samples));
        Expected<std::string> heard = co_await transcribing;
        if (!heard) {
            kLog.error("history: the retry of entry %ld failed: %{public}s", static_cast<long>(id),
                       heard.error().description);
            co_return Unexpected<Error>(heard.error());
        }
        transcript = std::move(*heard);
    }
    std::optional<std::string> finalText;
    // A plain dictation never goes to the assistant. An empty transcript skips both this step and
    // the finishing one, so the entry is completed with no final text.
    if (entry->route != HistoryRoute::dictation && !transcript.empty()) {
        std::optional<std::string> prompt;
        if (entry->route == HistoryRoute::command) {
            prompt = entry->commandPrompt;
        }
        Task<Expected<std::string, AssistFailure>> generating =
            assistant.generate(transcript, prompt);
        Expected<std::string, AssistFailure> reply = co_await generating;
        if (!reply) {
            const std::string why = excerpt(describe(reply.error()));
            kLog.error("history: the assistant failed the retry of entry %ld: %{public}s",
                       static_cast<long>(id), why);
            // The code comes from the assistant's failure, unlike the fixed 1 to 4 of the other
            // errors made here.
            co_return fail("History", httpStatusCode(reply.error()), why);
        }
        finalText = std::move(*reply);
    }
    // As a dictation's: what is pasted from the entry is the text as the user's choices make it.
    if (text != nullptr && !transcript.empty()) {
        std::string finished = text->finish(finalText.value_or(transcript));
        // A dictation whose finished text equals its transcript keeps finalText empty; "helo"
        // finished as "hello" stores "hello". After an assistant's reply the finished text is
        // stored even when it equals the transcript, since it replaces that reply.
        if (finalText || finished != transcript) {
            finalText = std::move(finished);
        }
    }
    if (!history.completeRetry(id, transcript, finalText)) {
        co_return fail("History", 3, "The history could not be written.");
    }
    kLog.notice("history: entry %ld retried", static_cast<long>(id));
    const std::optional<HistoryEntry> retried = history.find(id);
    if (!retried) {
        co_return fail("History", 4, "The entry is gone.");
    }
    co_return *retried;
}

Task<bool> pasteText(TextInjector& injector, std::string text) {
    injector.expectPaste();
    // Readiness is asked again after each wake, because it depends on the current state of the
    // clipboard and of the pending restore.
    while (!injector.readyToPaste()) {
        co_await injector.whenReadyToPaste();
    }
    co_return injector.paste(text);
}

Task<std::optional<std::string>> pasteTextTelling(TextInjector& injector,
                                                  const PlatformWords& words, std::string text) {
    Task<bool> pasting = pasteText(injector, std::move(text));
    if (co_await pasting) {
        co_return std::nullopt;
    }
    kLog.error("history: the text could not be pasted");
    co_return injector.holdsPastedText() ? DictationPipeline::pasteByHandMessage(words)
                                         : std::string(DictationPipeline::kPasteFailedMessage);
}

}  // namespace talvo
