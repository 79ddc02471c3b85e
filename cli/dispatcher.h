#pragma once

#include "engine/timings.h"

#include <QStringList>

class Console;

// Runs voriza-cli with its command line (arguments[0] is the program):
// --help and --version of the tool, or the command named first with its own
// arguments. Returns the exit status. The engine waits as the tool does;
// only the end-to-end tests' copy passes shorter timings.
int runCli(const QStringList &arguments, Console &console, const EngineTimings &timings = {});
