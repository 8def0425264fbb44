#pragma once

#include <string>
#include <vector>

#include "backend/ProviderStatus.h"
#include "runtime/Error.h"
#include "runtime/Observable.h"
#include "runtime/Task.h"

namespace talvo {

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
};

}  // namespace talvo
