#pragma once

#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "net/ServiceConfiguration.h"
#include "runtime/Task.h"
#include "shell/UserServices.h"

namespace talvo {

// The local server as its package installs it: a user service listening on this machine.
struct LocalServerUnit {
    static constexpr const char* kName = "talvo-server.service";
    static constexpr const char* kPort = "8787";

    std::string name = kName;
    std::string port = kPort;
};

// The configured services that the unit would serve: plain http to this machine on its port.
// Each origin once, in the configuration's order (the backend first).
std::vector<std::string> servicesOfLocalServer(const ServiceConfiguration& configuration,
                                               const LocalServerUnit& unit);

// At start-up: when a service Talvo is configured to use is the local server and nothing
// answers there, starts the server's unit through the user's service manager, if it is
// installed, and says so in the log. Nothing is started when the server answers, when Talvo
// uses other servers, or when the port answers with something that is not refusing
// connections (it is taken, and starting the unit would not help). The probe's connection and
// its thread last only as long as the task.
Task<> startLocalServerIfNeeded(UserServices& services, ServiceConfiguration configuration,
                                LocalServerUnit unit = {});

}  // namespace talvo
