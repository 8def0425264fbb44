#pragma once

#include <optional>

#include "AuthService.h"
#include "Database.h"
#include "HttpServer.h"
#include "ModelServer.h"
#include "Settings.h"
#include "Transcriber.h"

namespace talvo::server {

// The product's backend under /v1: transcription, assist, usage events and the caller's data
// export. Every route takes the user from the bearer token, never from the body. Assist is
// answered by a configured language model; transcription by the built-in recogniser or, when
// one is configured, an OpenAI-compatible transcription engine.
class BackendService {
  public:
    static constexpr std::size_t kEventLimitBytes = 64 * 1024;
    // Ten minutes of 16 kHz 16-bit mono with its header.
    static constexpr std::size_t kRecordingLimitBytes = 19'200'044;
    // The same ten minutes streamed, without a header.
    static constexpr std::size_t kStreamLimitBytes = kRecordingLimitBytes - 44;
    static constexpr const char* kStreamPath = "/v1/transcribe/stream";
    // The words to favour that a recording may carry (its "prompt" query parameter).
    static constexpr std::size_t kPromptLimitBytes = 1000;

    // The instruction used when a request carries no prompt of its own.
    static constexpr const char* kDefaultInstruction =
        "Carry out the spoken instruction below and reply with only the text to be typed, "
        "without any explanation.";

    BackendService(Database& database, const AuthService& auth, const Settings& settings,
                   Transcriber& transcriber);

    static void migrate(Database& database);

    // The routes under /v1 (the streamed recording is the HTTP server's, see transcribeStream).
    void addRoutes(RouteTable& routes);
    // A recording streamed as 16-bit PCM while it is made: decoded as it arrives by the built-in
    // recogniser, or kept and forwarded whole to the transcription engine, and answered as soon
    // as it ends. Nothing of it is kept once it is answered or abandoned.
    Response transcribeStream(const Request& head, BodyReader& body);

  private:
    Response events(const Request& request, const Caller& caller);
    Response exportData(const Caller& caller);
    Response assist(const Request& request);
    Response transcribe(const Request& request);
    // The engine's answer, or none when the built-in recogniser is to answer instead.
    // The engine's answer, none when it cannot be reached; `prompt` goes with the recording.
    std::optional<Response> transcribeWithEngine(const std::string& wav, const std::string& prompt);

    Database& database_;
    const AuthService& auth_;
    const Settings& settings_;
    Transcriber& transcriber_;
    std::optional<ModelServer> languageModel_;
    std::optional<ModelServer> transcriptionEngine_;
};

// A backend error: {"error": code, "message": text}.
Response backendError(int status, const std::string& code, const std::string& message);

}  // namespace talvo::server
