/*
 * Keeps users' events, exports a user's stored data as one JSON document, and gets text from
 * language and speech models. Handlers registered in addRoutes receive a whole body, while
 * transcribeStream is not registered there, so it checks method and token itself and pulls the
 * body in pieces. Both recording paths prefer the configured engine through transcribeWithEngine,
 * whose empty result tells them to go on with transcriber_. The tables must exist before events or
 * exportData runs, and migrate creates only the events table. Failures are answered through
 * backendError, so clients see one error shape.
 */
#include "BackendService.h"

#include <algorithm>
#include <iostream>
#include <variant>

#include "Routes.h"
#include "Text.h"
#include "Wav.h"

namespace talvo::server {

using nlohmann::json;

Response backendError(int status, const std::string& code, const std::string& message) {
    return Response{status, "application/json", errorBody({{"error", code}, {"message", message}})};
}

BackendService::BackendService(Database& database, const AuthService& auth,
                               const Settings& settings, Transcriber& transcriber)
    : database_(database), auth_(auth), settings_(settings), transcriber_(transcriber) {
    // An empty URL leaves the optional unset, and assist later reads that as having no model and
    // answers 503.
    if (!settings_.assistURL.empty()) {
        languageModel_.emplace(settings_.assistURL, settings_.assistKey,
                               ModelServer::Timeouts{.connectSeconds = 5, .idleSeconds = 25});
    }
    // The connect timeout is capped by the idle one, so a short idle setting also shortens
    // connecting: an idle limit of 3 seconds gives a connect limit of 3, while 60 gives 5. An
    // unset engine sends recordings straight to the transcriber.
    if (!settings_.transcribeURL.empty()) {
        transcriptionEngine_.emplace(
            settings_.transcribeURL, settings_.transcribeKey,
            ModelServer::Timeouts{.connectSeconds = std::min(5.0, settings_.transcribeIdleSeconds),
                                  .idleSeconds = settings_.transcribeIdleSeconds});
    }
}

// Can run on each start, as IF NOT EXISTS leaves a present table and its rows alone. AUTOINCREMENT
// never reuses an id, so ordering by id is ordering by insertion, and the index on (user_id, id)
// serves the query in exportData that filters by one and sorts by the other.
void BackendService::migrate(Database& database) {
    database.execute(R"(
        CREATE TABLE IF NOT EXISTS events (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            user_id TEXT NOT NULL,
            received_at INTEGER NOT NULL,
            event TEXT NOT NULL);
        CREATE INDEX IF NOT EXISTS events_owner ON events(user_id, id);
    )");
}

// The handlers capture this, so the service must outlive the routes. The first two dereference
// caller without a check and depend on Access::bearer supplying one; a route opened to anonymous
// requests would have to test the pointer first.
void BackendService::addRoutes(RouteTable& routes) {
    routes.add({"POST", "/v1/events", Access::bearer, ErrorShape::backend,
                [this](const Request& request, const Caller* caller) {
                    return events(request, *caller);
                }});
    routes.add({"GET", "/v1/me/export", Access::bearer, ErrorShape::backend,
                [this](const Request&, const Caller* caller) { return exportData(*caller); }});
    routes.add({"POST", "/v1/assist", Access::bearer, ErrorShape::backend,
                [this](const Request& request, const Caller*) { return assist(request); }});
    routes.add({"POST", "/v1/transcribe", Access::bearer, ErrorShape::backend,
                [this](const Request& request, const Caller*) { return transcribe(request); }});
}

Response BackendService::events(const Request& request, const Caller& caller) {
    if (request.body.size() > kEventLimitBytes) {
        return backendError(413, "too_large", "An event may be at most 64 KiB");
    }
    // Matching only at position 0 lets parameters follow, so "application/json; charset=utf-8"
    // passes.
    if (request.header("content-type").rfind("application/json", 0) != 0) {
        return backendError(415, "unsupported_media_type", "Events are sent as application/json");
    }
    // With exceptions turned off, malformed text yields a discarded value instead of throwing, and
    // the next test turns that into a 400. Arrays and bare values parse but are refused too.
    const json event = json::parse(request.body, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        return backendError(400, "bad_request", "An event is one JSON object");
    }
    // What is stored is the parsed event written out again, not the bytes received: whitespace is
    // gone and a repeated key keeps one value. exportData relies on this column holding valid
    // JSON, since it parses it with exceptions on.
    database_.query("INSERT INTO events (user_id, received_at, event) VALUES (?, ?, ?)",
                    {caller.userId, static_cast<std::int64_t>(auth_.now()), event.dump()});
    return Response{202, "application/json", "{}"};
}

Response BackendService::exportData(const Caller& caller) {
    const auto accounts =
        database_.query("SELECT id, email, created_at FROM users WHERE id = ?", {caller.userId});
    // A token can still be valid after its account's row is gone, so the row is looked up before
    // anything else is collected.
    if (accounts.empty()) {
        return backendError(401, "unauthorized", "The account no longer exists");
    }
    json document = {{"generated_at", rfc3339(auth_.now())},
                     {"account",
                      {{"id", *text(accounts[0][0])},
                       {"email", *text(accounts[0][1])},
                       {"created_at", rfc3339(*integer(accounts[0][2]))}}},
                     {"commands", json::array()},
                     {"vocabulary", json::array()},
                     {"events", json::array()}};
    // "sort_order IS NULL" is 0 or 1 and sorts first, which puts unordered commands last; SQLite
    // would otherwise put NULL first. Orders 2, NULL, 1 come out as 1, 2, NULL, with ties settled
    // by id.
    for (const SqlRow& row : database_.query(
             "SELECT id, user_id, name, prompt, letter, sort_order FROM commands WHERE user_id = ? "
             "ORDER BY sort_order IS NULL, sort_order, id",
             {caller.userId})) {
        document["commands"].push_back(
            {{"id", *text(row[0])},
             {"user_id", *text(row[1])},
             {"name", *text(row[2])},
             {"prompt", *text(row[3])},
             {"letter", *text(row[4])},
             {"sort_order", integer(row[5]) ? json(*integer(row[5])) : json(nullptr)}});
    }
    // These timestamps are stored as text and go out unchanged, unlike the account's and the
    // events' times, which are integer seconds passed through rfc3339.
    for (const SqlRow& row : database_.query(
             "SELECT id, kind, phrase, replacement, created_at, updated_at FROM vocabulary "
             "WHERE user_id = ? ORDER BY created_at, id",
             {caller.userId})) {
        document["vocabulary"].push_back({{"id", *text(row[0])},
                                          {"kind", *text(row[1])},
                                          {"phrase", *text(row[2])},
                                          {"replacement", *text(row[3])},
                                          {"created_at", *text(row[4])},
                                          {"updated_at", *text(row[5])}});
    }
    for (const SqlRow& row :
         database_.query("SELECT received_at, event FROM events WHERE user_id = ? ORDER BY id",
                         {caller.userId})) {
        document["events"].push_back(
            {{"received_at", rfc3339(*integer(row[0]))}, {"event", json::parse(*text(row[1]))}});
    }
    return Response{200, "application/json", document.dump()};
}

Response BackendService::assist(const Request& request) {
    if (request.body.size() > kEventLimitBytes) {
        return backendError(413, "too_large", "An assist request may be at most 64 KiB");
    }
    if (request.header("content-type").rfind("application/json", 0) != 0) {
        return backendError(415, "unsupported_media_type", "Send application/json");
    }
    const json body = json::parse(request.body, nullptr, false);
    // The order matters: a const json must not be indexed with a key it lacks, so contains comes
    // before each lookup. The type check on "prompt" also keeps body.value below from throwing on
    // a number or null.
    if (body.is_discarded() || !body.is_object() || !body.contains("transcript") ||
        !body["transcript"].is_string() ||
        (body.contains("prompt") && !body["prompt"].is_string())) {
        return backendError(400, "bad_request",
                            "Send {\"transcript\": text} with an optional \"prompt\"");
    }
    // Tested after the body, so a malformed request gets its 400 whether or not a model is
    // configured.
    if (!languageModel_) {
        return backendError(503, "no_model",
                            "No language model is configured on this server (see --assist-url)");
    }
    // A missing prompt and an empty one are treated alike, and both fall back to
    // kDefaultInstruction.
    const std::string prompt = body.value("prompt", "");
    const json chat = {
        {"model", settings_.assistModel},
        {"messages", json::array({{{"role", "system"},
                                   {"content", prompt.empty() ? kDefaultInstruction : prompt}},
                                  {{"role", "user"}, {"content", body["transcript"]}}})}};

    const ModelServer::Reply answer = languageModel_->postJson("/chat/completions", chat.dump());
    if (answer.outcome != ModelServer::Reply::Outcome::answered) {
        return backendError(502, "model_failed", "The language model " + answer.reason);
    }
    const json reply = json::parse(answer.body, nullptr, false);
    const json* content = nullptr;
    // Each step is proved before the next one indexes into it, because the answer comes from
    // another server and may have any shape. A reply of {"choices":[{"message":{"content":"Hi"}}]}
    // becomes {"text":"Hi"}; an empty choices array or a null content leaves the pointer null and
    // ends in 502. The pointer refers into reply, so reply must stay alive until the response is
    // built.
    if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() &&
        !reply["choices"].empty() && reply["choices"][0].contains("message") &&
        reply["choices"][0]["message"].contains("content") &&
        reply["choices"][0]["message"]["content"].is_string()) {
        content = &reply["choices"][0]["message"]["content"];
    }
    if (content == nullptr) {
        return backendError(502, "model_failed", "The language model's answer could not be read");
    }
    return Response{200, "application/json", json{{"text", *content}}.dump()};
}

namespace {

// The words to favour a recording carries, refused when they are not short UTF-8. Only an
// engine hears them: the built-in recogniser has no use for them.
std::variant<std::string, Response> transcriptionPrompt(const Request& request) {
    const std::string prompt = request.queryValue("prompt");
    // The limit counts bytes, not characters: 500 letters of two bytes each already fill 1,000. An
    // empty prompt passes, and transcribeWithEngine then leaves the field out.
    if (prompt.size() > BackendService::kPromptLimitBytes || !isValidUtf8(prompt)) {
        return backendError(400, "bad_request",
                            "The prompt may be at most 1,000 bytes of UTF-8 text");
    }
    return prompt;
}

}  // namespace

Response BackendService::transcribe(const Request& request) {
    if (request.body.size() > kRecordingLimitBytes) {
        return backendError(413, "too_large", "A recording may be at most 10 minutes long");
    }
    if (lowercase(request.header("content-type")).rfind("audio/wav", 0) != 0) {
        return backendError(415, "unsupported_media_type", "Recordings are sent as audio/wav");
    }
    // The file is decoded even when an engine will receive it, so a bad recording is refused here
    // with the reader's own reason, and the samples are ready if the engine cannot be reached.
    auto samples = readPcm16MonoWav(request.body);
    if (const auto* why = std::get_if<std::string>(&samples)) {
        return backendError(400, "bad_request", *why);
    }
    auto prompt = transcriptionPrompt(request);
    if (auto* refused = std::get_if<Response>(&prompt)) {
        return *refused;
    }
    if (transcriptionEngine_) {
        // The engine gets the original file bytes. An empty result is not an error but the signal
        // to continue with the transcriber below.
        if (auto answered = transcribeWithEngine(request.body, std::get<std::string>(prompt))) {
            return *answered;
        }
    }
    // This connection's thread waits; the transcriber's workers do the decoding.
    const std::optional<std::string> text =
        transcriber_.submit(std::get<std::vector<std::int16_t>>(samples)).get();
    // This tests whether there is a result, not whether it has words: an empty string still goes
    // out as a 200.
    if (!text) {
        return backendError(503, "no_model", "Speech recognition is not available on this server");
    }
    return Response{200, "application/json", json{{"text", *text}}.dump()};
}

namespace {

// "audio/L16; rate=16000; channels=1", its parameters in any order and case, "channels" left out
// meaning one.
bool isStreamFormat(const std::string& contentType) {
    const std::string type = lowercase(contentType);
    // For "audio/L16; rate=16000; channels=1" the first semicolon is at 9, so the type is the nine
    // characters before it and the loop reads " rate=16000" up to the next semicolon at 21.
    // Without a semicolon substr takes the whole string, the loop is skipped and the missing rate
    // refuses it.
    std::size_t at = type.find(';');
    if (trimmed(type.substr(0, at)) != "audio/l16") {
        return false;
    }
    // The starting values decide what may be left out: rate has to be stated, channels need not
    // be. Unknown parameters are ignored, and a repeated one counts with its last value.
    bool rate = false;
    bool mono = true;
    while (at != std::string::npos) {
        const std::size_t next = type.find(';', at + 1);
        // On the last parameter next is npos and the computed length is huge; substr clamps it to
        // the end of the string.
        const std::string parameter = trimmed(type.substr(at + 1, next - at - 1));
        const std::size_t equals = parameter.find('=');
        const std::string name = trimmed(parameter.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : trimmed(parameter.substr(equals + 1));
        if (name == "rate") {
            rate = value == "16000";
        } else if (name == "channels") {
            mono = value == "1";
        }
        at = next;
    }
    return rate && mono;
}

// Halving the size drops an odd last byte, so callers must keep that byte or refuse it themselves.
std::vector<std::int16_t> samplesOf(std::string_view littleEndian) {
    std::vector<std::int16_t> samples(littleEndian.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto low = static_cast<unsigned char>(littleEndian[2 * i]);
        const auto high = static_cast<unsigned char>(littleEndian[2 * i + 1]);
        // The bytes are widened as unsigned because a signed char of 0x80 or more would smear its
        // sign over the other byte. Bytes 34 12 give 0x1234, or 4660; bytes 18 FC give 0xFC18,
        // which wraps to -1000.
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    }
    return samples;
}

}  // namespace

// Method, token, format and prompt are settled from the head alone, before any of the body is
// read. The body then goes either into kept for the engine or piece by piece into a live
// transcription, never both.
Response BackendService::transcribeStream(const Request& head, BodyReader& body) {
    if (head.method != "POST") {
        return backendError(405, "method_not_allowed", "Method not allowed");
    }
    if (!auth_.authenticate(head)) {
        const std::string why = auth_.rejection(head);
        return backendError(401, "unauthorized",
                            why == "missing"   ? "A bearer token is required"
                            : why == "expired" ? "The access token has expired"
                                               : "The access token is not valid");
    }
    if (!isStreamFormat(head.header("content-type"))) {
        return backendError(415, "unsupported_media_type",
                            "A stream is sent as audio/L16; rate=16000; channels=1");
    }
    auto prompt = transcriptionPrompt(head);
    if (auto* refused = std::get_if<Response>(&prompt)) {
        return *refused;
    }
    // The engine takes whole files: the stream is kept for it. The recogniser hears it as it
    // comes, a sample split between two pieces waiting for its second byte.
    const bool forwarding = transcriptionEngine_.has_value();
    std::unique_ptr<LiveTranscription> live;
    if (!forwarding) {
        // Opened before reading, so a server without a recogniser refuses at once instead of after
        // the upload.
        live = transcriber_.openLive();
        if (!live) {
            return backendError(503, "no_model",
                                "Speech recognition is not available on this server");
        }
    }
    std::string kept;
    std::string carry;
    std::size_t received = 0;
    std::string piece;
    for (;;) {
        const BodyReader::Status status = body.next(piece);
        if (status == BodyReader::Status::end) {
            break;
        }
        if (status != BodyReader::Status::bytes) {
            std::cerr << "talvo-server: a streamed recording "
                      << (status == BodyReader::Status::stalled ? "stopped arriving"
                                                                : "was cut off")
                      << "; nothing of it is kept\n";
            return status == BodyReader::Status::stalled
                       ? backendError(408, "request_timeout", "The recording stopped arriving")
                       : backendError(400, "bad_request", "The recording was cut off");
        }
        // Counted before the piece is stored or fed, so kept never grows past kStreamLimitBytes.
        received += piece.size();
        if (received > kStreamLimitBytes) {
            return backendError(413, "too_large", "A recording may be at most 10 minutes long");
        }
        if (forwarding) {
            kept += piece;
            continue;
        }
        // A 5-byte piece makes whole 4: two samples are fed and one byte stays in carry. If 3
        // bytes follow, carry holds 4 again, two more samples go out and nothing is left. The
        // erase must come after the feed, since the view points into carry.
        carry += piece;
        const std::size_t whole = carry.size() / 2 * 2;
        if (!live->feed(samplesOf(std::string_view(carry).substr(0, whole)))) {
            return backendError(503, "no_model", "The speech recogniser failed");
        }
        carry.erase(0, whole);
    }
    // Parity is known only at the end, as single pieces may be odd. The check comes before finish
    // and before the engine is called, so half a sample never yields a transcript.
    if (received % 2 != 0) {
        return backendError(400, "bad_request",
                            "A stream of 16-bit samples has an even number of bytes");
    }
    if (forwarding) {
        // The kept bytes are bare samples without a header, so they are wrapped as a WAV file for
        // the engine. They stay in kept for the recogniser in case no answer comes.
        if (auto answered =
                transcribeWithEngine(pcm16MonoWav(kept), std::get<std::string>(prompt))) {
            return *answered;
        }
        // The engine was out of reach and the recogniser answers for it.
        const std::vector<std::int16_t> samples = samplesOf(kept);
        const std::optional<std::string> text = transcriber_.submit(samples).get();
        if (!text) {
            return backendError(503, "no_model",
                                "Speech recognition is not available on this server");
        }
        return Response{200, "application/json", json{{"text", *text}}.dump()};
    }
    const std::optional<std::string> text = live->finish();
    if (!text) {
        return backendError(503, "no_model", "The speech recogniser failed");
    }
    return Response{200, "application/json", json{{"text", *text}}.dump()};
}

// Needs transcriptionEngine_ to be set, which both callers test first. It returns nothing in one
// case only: the engine was unreachable and transcribeFallback is on. Any other failure is
// returned as a finished 502, so callers pass on whatever response they get.
std::optional<Response> BackendService::transcribeWithEngine(const std::string& wav,
                                                             const std::string& prompt) {
    using Outcome = ModelServer::Reply::Outcome;
    std::vector<FormField> form;
    // The filename's extension is how some engines tell the audio format.
    form.push_back({"file", wav, "recording.wav", "audio/wav"});
    form.push_back({"model", settings_.transcribeModel});
    if (!settings_.transcribeLanguage.empty()) {
        form.push_back({"language", settings_.transcribeLanguage});
    }
    if (!prompt.empty()) {
        form.push_back({"prompt", prompt});
    }
    const ModelServer::Reply answer =
        transcriptionEngine_->postForm("/audio/transcriptions", std::move(form));
    const std::string engine = "the transcription engine at " + transcriptionEngine_->origin();
    if (answer.outcome == Outcome::answered) {
        const json reply = json::parse(answer.body, nullptr, false);
        // An empty text is accepted as an answer, so silence does not count as a failure. A reply
        // without a text string gives 502 even with the fallback on, because the engine was
        // reached.
        if (reply.is_object() && reply.contains("text") && reply["text"].is_string()) {
            return Response{200, "application/json",
                            json{{"text", trimmed(reply["text"].get<std::string>())}}.dump()};
        }
        std::cerr << "talvo-server: " + engine + " answered with no text\n";
        return backendError(502, "engine_failed",
                            "The transcription engine's answer could not be read");
    }
    const bool unreachable = answer.outcome == Outcome::unreachable;
    if (unreachable && settings_.transcribeFallback) {
        std::cerr << "talvo-server: " + engine + " " + answer.reason +
                         "; the built-in recogniser answers instead\n";
        return std::nullopt;
    }
    // The log line names the engine's origin, while the client's message below gives only the
    // reason. The error code separates an engine that could not be reached from one that failed
    // after contact.
    std::cerr << "talvo-server: " + engine + " " + answer.reason + "\n";
    return backendError(502, unreachable ? "engine_unreachable" : "engine_failed",
                        "The transcription engine " + answer.reason);
}

}  // namespace talvo::server
