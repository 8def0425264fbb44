#pragma once

#include "app/CommandLine.h"
#include "composition/Process.h"
#include "net/ServiceConfiguration.h"

namespace talvo {

// Runs Talvo without a window system until a termination signal; the exit status.
int runHeadless(const Environment& environment, const ServiceConfiguration& configuration);

// Runs Talvo on the desktop until the user quits or a termination signal comes; the exit status.
// Hands the options to the instance already running, if there is one, and ends.
int runDesktop(int argc, char** argv, const LaunchOptions& options, const Environment& environment,
               const ServiceConfiguration& configuration);

// Hands a hold command to the running instance; the exit status: 1, with a line on standard
// error, when no instance answers (the command never starts one: a dictation started by a
// key the user let go long ago would surprise them).
int handHoldCommand(int argc, char** argv, HoldCommand command);

// Hands `--paste-last` to the running instance; the exit status as `handHoldCommand`'s.
int handPasteLast(int argc, char** argv);

// Prints the newest `count` entries of the history as JSON lines on standard output, reading the
// database itself (the running instance need not run); nothing when there is no history, and a
// failure when there is one that cannot be read.
int printHistory(const Environment& environment, std::size_t count);

// Prints the bindings to add to `compositor`'s configuration, with the letters the running
// instance has bound to shortcuts (none when no instance runs, which the text says).
int printCompositorConfig(int argc, char** argv, const std::string& compositor);

}  // namespace talvo
