#pragma once

#include <QStringList>

class Console;

// Runs voriza-cli with its command line (arguments[0] is the program):
// --help and --version of the tool, or the command named first with its own
// arguments. Returns the exit status.
int runCli(const QStringList &arguments, Console &console);
