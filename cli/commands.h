#pragma once

#include <QCoroTask>

#include "command_line.h"
#include "exit_status.h"

// Runs one command of `run` other than watch against the service: its answer on stdout,
// a refusal or failure on stderr.
QCoro::Task<ExitStatus> runCommand(Invocation run);

// Whether the service answers at all (a "state" call), for watch to tell an unreachable
// service apart before it subscribes; says on stderr why not.
QCoro::Task<ExitStatus> probeService(Invocation run);
