#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvo::server {

struct Settings {
    std::string host = "127.0.0.1";
    // Plain http carries passwords and tokens readable on the way, so it is served on this
    // machine's loopback only, unless the operator says the network is theirs.
    bool allowInsecureHttp = false;
    // PEM files: the certificate chain (the server's first) and its private key. Both given:
    // HTTPS and WSS on host:port.
    std::string tlsCertificateFile;
    std::string tlsKeyFile;
    // The origin people's browsers and devices reach the server at (https://talvo.example.com),
    // for the links it sends and the tokens it issues; default: the address it listens on.
    std::string publicURL;
    unsigned short port = 8787;
    // Where the database, the signing secret and the mail outbox live.
    std::string dataDirectory;
    std::string databasePath;  // default: <data directory>/talvo.sqlite3
    // The key clients present in "apikey"; publishable keys identify, they grant nothing.
    std::string publishableKey = "sb_publishable_TalvoLocalDevelopmentKey0000000";
    // HS256 signing secret; default: generated on first start and kept in the data directory.
    std::optional<std::string> jwtSecret;
    long accessTokenLifetimeSeconds = 3600;
    // Whether sign-up waits for the e-mail link (written to the outbox, never mailed).
    bool confirmEmail = false;
    // A presented refresh token older than the active one is tolerated this long after use.
    long refreshTokenReuseIntervalSeconds = 10;
    // A change-feed socket that sends nothing (not even a heartbeat) this long is closed.
    double realtimeIdleSeconds = 60;
    // The OpenAI-compatible model server that answers /v1/assist, e.g. http://127.0.0.1:11434/v1
    // ("/chat/completions" is appended); none: assist answers 503.
    std::string assistURL;
    std::string assistModel;
    std::string assistKey;  // sent as a bearer token to the model server; never logged
    // The pocketsphinx model folder (holding "en-us") and the decoding threads, one model each.
    std::string modelDirectory = TALVO_POCKETSPHINX_MODEL_DIR;
    unsigned transcribeWorkers = 0;  // 0: one per processor
    // The OpenAI-compatible transcription engine that answers /v1/transcribe instead, e.g. a
    // whisper.cpp server at http://127.0.0.1:8080/v1 ("/audio/transcriptions" is appended);
    // none: the built-in recogniser answers.
    std::string transcribeURL;
    std::string transcribeModel = "whisper-1";
    std::string transcribeKey;       // sent as a bearer token to the engine; never logged
    std::string transcribeLanguage;  // e.g. "en"; none: the engine decides
    // When the engine cannot be reached, the built-in recogniser answers (and the log says so)
    // instead of a 502.
    bool transcribeFallback = false;
    // Under the application's own 15 s, so that it hears the 502 rather than giving up first.
    double transcribeIdleSeconds = 10;
    // A recording streamed to the server that sends nothing this long is dropped, so that a
    // stalled client holds no decoder.
    double streamIdleSeconds = 10;
    // Whether /v1/transcribe/stream is offered; without it the server answers 404 there, as a
    // backend that never had it does.
    bool transcribeStream = true;
    // Serves /_test/realtime/{drop,mute-heartbeats,unmute-heartbeats,crash} for client tests.
    bool testHooks = false;
    // Hashes new passwords at libsodium's least cost instead of its interactive one. Only code
    // sets this (fuzzing, where a sign-up would otherwise take most of each run); no flag or
    // variable reaches it, so a running server never weakens its accounts.
    bool cheapPasswordHashes = false;
    bool showHelp = false;
};

// Reads the command line over the environment (TALVO_SERVER_* variables) over the defaults.
// Returns the error text for a bad argument.
std::optional<std::string> parseSettings(const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         Settings& settings);

std::string settingsHelp();

// Whether `host` is an address only this machine reaches (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const std::string& host);

}  // namespace talvo::server
