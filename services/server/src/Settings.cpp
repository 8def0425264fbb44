/*
 * Turns environment variables and command-line arguments into a Settings, and writes the help text
 * from the same table of options. parseSettings() passes each value to apply(), the variables
 * first and the arguments after them, so an argument overrides the variable for its option. Once
 * the values are in, it checks the rules that join several options and fills in the default paths,
 * which build on one another. A bad value comes back as a message for the user, and no message
 * means success.
 */
#include "Settings.h"

#include <charconv>
#include <stdexcept>

#include "ModelServer.h"
#include "net/ServiceURL.h"

namespace talvo::server {

namespace {

// One option under its two names; apply() knows it by the flag, whichever of the two it came from.
// Further lines of a help text bring their own eight spaces, to match the indent settingsHelp()
// gives the first.
struct Option {
    const char* flag;
    const char* variable;
    const char* help;
};

// The order here is that of the help text and the one in which variables are applied. A new option
// needs an entry here and a branch in apply(): without the entry its flag is refused as unknown,
// without the branch its value is accepted and dropped.
const Option kOptions[] = {
    {"--host", "TALVO_SERVER_HOST",
     "address to listen on (default 127.0.0.1); another than this machine's loopback\n"
     "        needs --tls-cert and --tls-key, or --allow-insecure-http"},
    {"--tls-cert", "TALVO_SERVER_TLS_CERT",
     "PEM file of the TLS certificate chain, the server's certificate first; with\n"
     "        --tls-key, serves https and wss on any address (default none: plain http)"},
    {"--tls-key", "TALVO_SERVER_TLS_KEY", "PEM file of that certificate's private key"},
    {"--public-url", "TALVO_SERVER_PUBLIC_URL",
     "the origin clients reach this server at, such as https://talvo.example.com, for\n"
     "        the links in its mails and sign-in pages; needed behind a proxy or on 0.0.0.0\n"
     "        (default: the address it listens on)"},
    {"--allow-insecure-http", "TALVO_SERVER_ALLOW_INSECURE_HTTP",
     "1 to serve plain http on an address other machines reach, where anyone on the way\n"
     "        reads passwords and tokens (default 0: put a TLS proxy in front instead)"},
    {"--port", "TALVO_SERVER_PORT", "port to listen on, 0 for any free port (default 8787)"},
    {"--data-dir", "TALVO_SERVER_DATA_DIR",
     "folder for the database, the signing secret and the mail outbox\n"
     "        (default $XDG_DATA_HOME/talvo-server or ~/.local/share/talvo-server)"},
    {"--database", "TALVO_SERVER_DATABASE", "SQLite file (default <data-dir>/talvo.sqlite3)"},
    {"--publishable-key", "TALVO_SERVER_PUBLISHABLE_KEY",
     "the API key clients must send as \"apikey\"\n"
     "        (default sb_publishable_TalvoLocalDevelopmentKey0000000)"},
    {"--jwt-secret", "TALVO_SERVER_JWT_SECRET",
     "HS256 signing secret for access tokens; prefer the environment variable\n"
     "        (default: generated on first start, kept in <data-dir>/jwt-secret, mode 0600)"},
    {"--access-token-lifetime", "TALVO_SERVER_ACCESS_TOKEN_LIFETIME",
     "access-token lifetime in seconds (default 3600)"},
    {"--confirm-email", "TALVO_SERVER_CONFIRM_EMAIL",
     "1 to make sign-up wait for the confirmation link, written to <data-dir>/outbox\n"
     "        (default 0: accounts are usable at once)"},
    {"--refresh-reuse-interval", "TALVO_SERVER_REFRESH_REUSE_INTERVAL",
     "seconds during which a rotated refresh token is still accepted (default 10)"},
    {"--assist-url", "TALVO_SERVER_ASSIST_URL",
     "base URL of an OpenAI-compatible model server for /v1/assist, e.g.\n"
     "        http://127.0.0.1:11434/v1 (default none: assist answers 503)"},
    {"--assist-model", "TALVO_SERVER_ASSIST_MODEL", "model name sent to that server"},
    {"--assist-key", "TALVO_SERVER_ASSIST_KEY",
     "API key for that server; prefer the environment variable (default none)"},
    {"--model-dir", "TALVO_SERVER_MODEL_DIR",
     "pocketsphinx model folder holding en-us/ for /v1/transcribe\n"
     "        (default " TALVO_POCKETSPHINX_MODEL_DIR ")"},
    {"--transcribe-workers", "TALVO_SERVER_TRANSCRIBE_WORKERS",
     "decoding threads, each with its own copy of the model (default 0: one per processor)"},
    {"--transcribe-url", "TALVO_SERVER_TRANSCRIBE_URL",
     "base URL of an OpenAI-compatible transcription server to answer /v1/transcribe\n"
     "        instead of the built-in recogniser (\"/audio/transcriptions\" is appended), e.g.\n"
     "        a local whisper.cpp server started with\n"
     "          whisper-server -m <model> --port 8080 --inference-path /v1/audio/transcriptions\n"
     "        is http://127.0.0.1:8080/v1 (default none: the built-in recogniser answers)"},
    {"--transcribe-model", "TALVO_SERVER_TRANSCRIBE_MODEL",
     "model name sent to that server (default whisper-1)"},
    {"--transcribe-key", "TALVO_SERVER_TRANSCRIBE_KEY",
     "API key for that server; prefer the environment variable (default none)"},
    {"--transcribe-language", "TALVO_SERVER_TRANSCRIBE_LANGUAGE",
     "spoken language sent to that server, e.g. en (default none: the server decides)"},
    {"--transcribe-fallback", "TALVO_SERVER_TRANSCRIBE_FALLBACK",
     "1 to answer with the built-in recogniser, and say so in the log, when that server\n"
     "        cannot be reached (default 0: such recordings get 502)"},
    {"--transcribe-idle-timeout", "TALVO_SERVER_TRANSCRIBE_IDLE_TIMEOUT",
     "seconds that server may go without sending or taking a byte before the recording\n"
     "        gets 502 (default 10)"},
    {"--stream-idle-timeout", "TALVO_SERVER_STREAM_IDLE_TIMEOUT",
     "seconds a recording streamed to /v1/transcribe/stream may go without a byte before\n"
     "        it is dropped with 408, its decoder freed (default 10)"},
    {"--transcribe-stream", "TALVO_SERVER_TRANSCRIBE_STREAM",
     "0 to answer /v1/transcribe/stream with 404, as a backend without it does, so that\n"
     "        clients send recordings whole (default 1)"},
    {"--test-hooks", "TALVO_SERVER_TEST_HOOKS",
     "1 to serve POST /_test/realtime/drop, /mute-heartbeats, /unmute-heartbeats and /crash,\n"
     "        faults for testing clients (default 0; never on a shared machine)"},
    {"--realtime-idle-timeout", "TALVO_SERVER_REALTIME_IDLE_TIMEOUT",
     "seconds after which a silent change-feed socket is closed (default 60)"},
};

// The type of `out` sets the range, since from_chars reports a number that does not fit as an
// error: 65536 fails for a 16-bit unsigned type. Leading spaces and a plus sign fail too. The
// comparison of `end` refuses trailing text, as in "80a", though `out` has been set to 80 by then.
template <class T>
bool parseNumber(const std::string& text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// A positive number of seconds up to a day, fractions allowed.
bool parseSeconds(const std::string& text, double& out) {
    try {
        std::size_t used = 0;
        // Throws on text that does not start with a number, the empty string included, and on one
        // too large for a double; the catch below turns both into false.
        const double seconds = std::stod(text, &used);
        // For "10s" two of three characters are used, so it is refused. The range is written as a
        // negated "and" because std::stod also reads "nan", for which both comparisons are false;
        // testing for values outside the range would let it through.
        if (used != text.size() || !(seconds > 0 && seconds <= 86400)) {
            return false;
        }
        out = seconds;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A switch given as 0 or 1.
std::optional<std::string> parseSwitch(const std::string& flag, const std::string& value,
                                       bool& out) {
    // Words such as "true" and an empty value are errors as well, and leave `out` as it was.
    if (value != "0" && value != "1") {
        return flag + " takes 0 or 1";
    }
    out = value == "1";
    return std::nullopt;
}

// A model server's base URL, or empty for none.
std::optional<std::string> parseBaseURL(const std::string& flag, const std::string& value,
                                        std::string& out) {
    // checkBaseURL() is asked about an empty value too, but its complaint then does not count. An
    // empty argument can thus clear a URL that an environment variable has set.
    if (auto error = checkBaseURL(value); error && !value.empty()) {
        return flag + " " + *error;
    }
    out = value;
    return std::nullopt;
}

// Stores one value, or returns the message that refuses it. It may run several times for the same
// option, and the last value stays. A refused number may already be stored, such as 65 for the
// workers, so the settings are not to be used after a message.
std::optional<std::string> apply(const std::string& flag, const std::string& value,
                                 Settings& settings) {
    if (flag == "--host") {
        settings.host = value;
    } else if (flag == "--tls-cert") {
        settings.tlsCertificateFile = value;
    } else if (flag == "--tls-key") {
        settings.tlsKeyFile = value;
    } else if (flag == "--public-url") {
        const auto origin = parseServiceURL(value);
        // Only an origin will do: a path or user information in the URL is refused, not cut off.
        if (!origin || !origin->path.empty() || !origin->userInfo.empty()) {
            return "--public-url needs an origin such as https://talvo.example.com, not \"" +
                   value + "\"";
        }
        // The stored text is put together from the parsed parts, not copied from the value as
        // typed.
        settings.publicURL = origin->base();
    } else if (flag == "--allow-insecure-http") {
        return parseSwitch(flag, value, settings.allowInsecureHttp);
    } else if (flag == "--port") {
        if (!parseNumber(value, settings.port)) {
            return "--port needs a number from 0 to 65535, not \"" + value + "\"";
        }
    } else if (flag == "--data-dir") {
        settings.dataDirectory = value;
    } else if (flag == "--database") {
        settings.databasePath = value;
    } else if (flag == "--publishable-key") {
        settings.publishableKey = value;
    } else if (flag == "--jwt-secret") {
        // The same minimum that Server.cpp asks of a secret kept in the data folder, counted in
        // bytes. The message leaves the value out, so the secret is not echoed.
        if (value.size() < 32) {
            return "--jwt-secret needs at least 32 characters";
        }
        settings.jwtSecret = value;
    } else if (flag == "--access-token-lifetime") {
        // Parsing alone would let 0 and, for a signed type, negative numbers through, so the sign
        // is checked afterwards.
        if (!parseNumber(value, settings.accessTokenLifetimeSeconds) ||
            settings.accessTokenLifetimeSeconds <= 0) {
            return "--access-token-lifetime needs a positive number of seconds";
        }
    } else if (flag == "--confirm-email") {
        return parseSwitch(flag, value, settings.confirmEmail);
    } else if (flag == "--assist-url") {
        return parseBaseURL(flag, value, settings.assistURL);
    } else if (flag == "--assist-model") {
        settings.assistModel = value;
    } else if (flag == "--assist-key") {
        settings.assistKey = value;
    } else if (flag == "--model-dir") {
        settings.modelDirectory = value;
    } else if (flag == "--transcribe-workers") {
        // The limit of 64 needs its own check, as parsing stops only at the type's range. A 0 is
        // stored as it is; Server::start() turns it into one worker per processor.
        if (!parseNumber(value, settings.transcribeWorkers) || settings.transcribeWorkers > 64) {
            return "--transcribe-workers needs a number from 0 to 64";
        }
    } else if (flag == "--transcribe-url") {
        return parseBaseURL(flag, value, settings.transcribeURL);
    } else if (flag == "--transcribe-model") {
        settings.transcribeModel = value;
    } else if (flag == "--transcribe-key") {
        settings.transcribeKey = value;
    } else if (flag == "--transcribe-language") {
        settings.transcribeLanguage = value;
    } else if (flag == "--transcribe-fallback") {
        return parseSwitch(flag, value, settings.transcribeFallback);
    } else if (flag == "--transcribe-idle-timeout") {
        // A fraction such as 0.5 is accepted and 0 is not, so this timeout cannot be switched off.
        if (!parseSeconds(value, settings.transcribeIdleSeconds)) {
            return "--transcribe-idle-timeout needs a number of seconds above 0, at most 86400";
        }
    } else if (flag == "--stream-idle-timeout") {
        if (!parseSeconds(value, settings.streamIdleSeconds)) {
            return "--stream-idle-timeout needs a number of seconds above 0, at most 86400";
        }
    } else if (flag == "--transcribe-stream") {
        return parseSwitch(flag, value, settings.transcribeStream);
    } else if (flag == "--test-hooks") {
        return parseSwitch(flag, value, settings.testHooks);
    } else if (flag == "--realtime-idle-timeout") {
        if (!parseSeconds(value, settings.realtimeIdleSeconds)) {
            return "--realtime-idle-timeout needs a number of seconds above 0, at most 86400";
        }
    } else if (flag == "--refresh-reuse-interval") {
        // Unlike the access-token lifetime, this may be 0; only negative numbers are refused.
        if (!parseNumber(value, settings.refreshTokenReuseIntervalSeconds) ||
            settings.refreshTokenReuseIntervalSeconds < 0) {
            return "--refresh-reuse-interval needs a number of seconds";
        }
    }
    return std::nullopt;
}

}  // namespace

// Options that neither source names keep the value the caller passed in. The first error ends the
// parsing, and the checks after the loops see the combined result of both sources.
std::optional<std::string> parseSettings(const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         Settings& settings) {
    for (const Option& option : kOptions) {
        // A variable that is set but empty is applied like any other: an empty TALVO_SERVER_PORT
        // is an error, while an empty TALVO_SERVER_DATA_DIR leads to the default folder chosen
        // below.
        if (auto found = environment.find(option.variable); found != environment.end()) {
            if (auto error = apply(option.flag, found->second, settings)) {
                return std::string(option.variable) + ": " + *error;
            }
        }
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            // Only noted here. The remaining arguments are still parsed and checked, so a bad
            // option beside --help gives its error message.
            settings.showHelp = true;
            continue;
        }
        std::string flag = argument;
        std::optional<std::string> value;
        // Splits at the first equals sign only, so a value may contain more of them:
        // "--assist-key=a=b" gives "a=b". With "--port=" the value is present but empty, and the
        // next argument is not taken in its place.
        if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
            flag = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        bool known = false;
        for (const Option& option : kOptions) {
            known = known || flag == option.flag;
        }
        // Tested before a value is looked for, so an unknown flag at the end of the line is
        // reported as unknown and not as lacking a value.
        if (!known) {
            return "unknown argument \"" + argument + "\" (see --help)";
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                return flag + " needs a value";
            }
            // The next argument is taken whatever it looks like, and stepping `i` keeps the loop
            // from reading it again as a flag. In "--host --port 80" the host becomes "--port",
            // and "80" is then refused as an unknown argument.
            value = arguments[++i];
        }
        if (auto error = apply(flag, *value, settings)) {
            return error;
        }
    }
    // The two sides differ when exactly one of the files is given. This waits until both sources
    // are read, so the certificate may come from a variable and the key from an argument. Later
    // code tests the certificate alone to choose TLS and relies on the key being there.
    if (settings.tlsCertificateFile.empty() != settings.tlsKeyFile.empty()) {
        return std::string("--tls-cert and --tls-key go together");
    }
    // One of three things is enough to pass: a loopback host, a certificate, or the explicit
    // switch. The public URL plays no part in this.
    if (!isLoopbackHost(settings.host) && settings.tlsCertificateFile.empty() &&
        !settings.allowInsecureHttp) {
        return "--host " + settings.host +
               ": plain http is served only on this machine's loopback (127.0.0.1 or ::1). "
               "Serve other machines over TLS with --tls-cert and --tls-key, or through a TLS "
               "reverse proxy in front of 127.0.0.1 (see the README), or give "
               "--allow-insecure-http 1 on a network you trust.";
    }
    if (settings.dataDirectory.empty()) {
        auto xdg = environment.find("XDG_DATA_HOME");
        auto home = environment.find("HOME");
        // XDG_DATA_HOME counts only when it is not empty; next comes HOME, then the current
        // folder. A HOME of /home/me gives /home/me/.local/share/talvo-server, while an
        // XDG_DATA_HOME of /data gives /data/talvo-server.
        settings.dataDirectory =
            xdg != environment.end() && !xdg->second.empty()
                ? xdg->second + "/talvo-server"
                : (home != environment.end() ? home->second : std::string(".")) +
                      "/.local/share/talvo-server";
    }
    // Has to follow the choice of the data folder, because the default lies inside it: /srv/talvo
    // gives /srv/talvo/talvo.sqlite3. A database path that was given stays as it is, wherever the
    // data folder lies.
    if (settings.databasePath.empty()) {
        settings.databasePath = settings.dataDirectory + "/talvo.sqlite3";
    }
    return std::nullopt;
}

bool isLoopbackHost(const std::string& host) {
    // The same rule as the application's for the services it will speak plain http to.
    ServiceURL address;
    // The host goes in as given, without being parsed as a URL, and the other fields keep their
    // initial values.
    address.host = host;
    return address.loopback();
}

// parseSettings() does not know the backup form shown here and would refuse the word "backup" as
// an unknown argument, so a caller has to take it and its file off the list first.
std::string settingsHelp() {
    std::string help =
        "talvo-server: local stand-in for Talvo's account service and backend.\n\n"
        "Usage: talvo-server [option value]...\n"
        "       talvo-server backup <file> [option value]...\n"
        "         writes a consistent copy of the database to <file>, while the server runs\n\n"
        "Every option can also be set with the environment variable named beside it;\n"
        "the command line wins.\n\n";
    // An option added to the table shows up here by itself. --help is not in the table, since it
    // takes no value, so its entry is added by hand after the loop.
    for (const Option& option : kOptions) {
        help += "  " + std::string(option.flag) + " (" + option.variable + ")\n        " +
                option.help + "\n";
    }
    help += "  --help\n        show this text\n";
    return help;
}

}  // namespace talvo::server
