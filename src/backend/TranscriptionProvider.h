#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "backend/ProviderStatus.h"
#include "runtime/Error.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

// A transcription fed while the user speaks: the recording goes to the service as it is
// captured, so that its text comes back almost as soon as it ends. Main thread only; dropped
// unfinished, it is cancelled.
class TranscriptionStream {
  public:
    virtual ~TranscriptionStream() = default;

    // The samples captured since the last call (16 kHz mono).
    virtual void append(std::span<const float> samples) = 0;
    // The recording ended; `samples` is all of it, the appended and what came after. The text as
    // `TranscriptionProvider::transcribe` gives it: from the stream, or, when the stream failed
    // or the service offers none, from the recording sent whole once more.
    virtual Task<Expected<std::string>> finish(std::vector<float> samples) = 0;
    // The dictation was cancelled: the stream is aborted and the service keeps nothing of it.
    virtual void cancel() = 0;
    // Whether the text `finish` gave came from the stream.
    virtual bool streamed() const = 0;
};

// What a transcription provider offers the controller. Main thread only.
class TranscriptionProvider {
  public:
    virtual ~TranscriptionProvider() = default;

    virtual const std::string& id() const = 0;
    virtual const std::string& displayName() const = 0;
    virtual const Observable<ProviderStatus>& status() const = 0;

    // Transcribes 16 kHz mono samples; the transcript comes back trimmed of surrounding white
    // space. HTTP failures carry the status as their code; a missing session fails with 401.
    virtual Task<Expected<std::string>> transcribe(std::vector<float> samples) = 0;

    // A transcription to feed while the user speaks; none where the provider streams nothing,
    // and the recording is then transcribed whole when it ends.
    virtual std::unique_ptr<TranscriptionStream> beginStream() { return nullptr; }
};

}  // namespace talvo
