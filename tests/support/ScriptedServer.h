#pragma once

// The scripted loopback server, and the application's service configuration pointing at it.

#include "net/ServiceConfiguration.h"
#include "support/ScriptedHttpServer.h"

namespace talvo::testing {

// Service configuration pointing at `server`, with a short transcription timeout so that
// timeouts are quick to provoke.
inline ServiceConfiguration localConfiguration(const ScriptedServer& server) {
    ServiceConfiguration configuration;
    configuration.backendURL = server.url();
    configuration.transcribeTimeoutSeconds = 0.3;
    return configuration;
}

}  // namespace talvo::testing
