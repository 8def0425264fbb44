#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/SessionSource.h"
#include "backend/TranscriptionProvider.h"
#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/MainQueue.h"
#include "runtime/WeakOwner.h"

namespace talvo {

// Turns a finished recording into text through the backend's transcription endpoint, and
// publishes whether it can: ready while signed in, busy while a request runs. Main thread only.
class BackendProvider final : public TranscriptionProvider {
  public:
    static constexpr const char* kNotSignedInMessage = "Sign in to use Talvo";

    BackendProvider(MainQueue& queue, SessionSource& sessions,
                    const ServiceConfiguration& configuration);

    const std::string& id() const override { return id_; }
    const std::string& displayName() const override { return displayName_; }
    const Observable<ProviderStatus>& status() const override { return status_; }

    Task<Expected<std::string>> transcribe(std::vector<float> samples) override;
    // Streams to "/v1/transcribe/stream" until the server answers that it offers no such
    // thing (404, 405 or 501): from then on, for this server, none.
    std::unique_ptr<TranscriptionStream> beginStream() override;

    static constexpr const char* kStreamContentType = "audio/L16; rate=16000; channels=1";

    // The words to favour, asked for at each recording and sent with it as its "prompt" query
    // parameter when there are any.
    void setHint(std::function<std::string()> hint) { hint_ = std::move(hint); }

  private:
    class Stream;
    // The stream's text; none when the recording is to go whole instead (no session, a failure,
    // or no streaming offered, which is remembered).
    std::optional<Expected<std::string>> streamAnswer(const std::optional<HttpResult>& result);

    // `endpoint` with the words to favour, when there are any.
    std::string withHint(const std::string& endpoint) const;
    void recycleSession();
    static void logMetrics(const TransferMetrics& metrics);

    const std::string id_ = "backend";
    const std::string displayName_ = "Talvo (cloud)";
    Observable<ProviderStatus> status_{ProviderStatus::notReady(kNotSignedInMessage)};
    std::shared_ptr<ConnectionPool> session_ = std::make_shared<ConnectionPool>();
    Subscription authObserver_;

    SessionSource& sessions_;
    MainQueue& queue_;
    const std::string endpoint_;
    const std::string streamEndpoint_;
    // The server answered a stream with 404, 405 or 501.
    bool streamRefused_ = false;
    std::function<std::string()> hint_;
    const double timeoutSeconds_;
    Observable<bool> signedIn_{false};
    Subscription authStream_;
    WeakOwner owner_;
};

}  // namespace talvo
