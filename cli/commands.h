/*
 * Declares the command table and one factory per command. Each factory returns a new command
 * object owned by the caller, so the dispatcher can make one to run and others only to read their
 * exit-status help.
 */
#pragma once

#include "cli/command.h"

#include <QList>

// The table of voriza-cli's commands, in the order --help lists them.
const QList<CommandEntry> &commandTable();

std::unique_ptr<Command> makeScanCommand();
std::unique_ptr<Command> makeBlinkCommand();
std::unique_ptr<Command> makeSetAddressCommand();
std::unique_ptr<Command> makeSetNameCommand();
std::unique_ptr<Command> makeServiceFileCommand();
std::unique_ptr<Command> makeRebootCommand();
std::unique_ptr<Command> makeVersionsCommand();
std::unique_ptr<Command> makeMacCommand();
std::unique_ptr<Command> makeProtocolAddressCommand();
std::unique_ptr<Command> makeStopUpdateCommand();
std::unique_ptr<Command> makePlanCommand();
std::unique_ptr<Command> makeJournalCommand();
std::unique_ptr<Command> makeDoctorCommand();
std::unique_ptr<Command> makeWatchCommand();
