/*
 * Maps module command result codes to process exit statuses, and defines the fallback text for a
 * command that got no answer.
 */
#include "cli/results.h"

#include "cli/exitstatus.h"
#include "protocol/nx4data.h"

const char RescanText[] = "Timeout occured!\nPlease rescan for Devices!";

int simpleResultStatus(int result)
{
    // A missing socket or a failed send means network, no answer means timeout, and any other code
    // means refused.
    switch (result) {
    case CommandOk:
        return ExitSuccess;
    case CommandNoSocket:
    case CommandSendFailed:
        return ExitNetwork;
    case CommandNoAnswer:
        return ExitTimeout;
    default: // the module's refusal, an unsupported function
        return ExitRefused;
    }
}

int changeResultStatus(int result)
{
    // Change results follow the same split; every code not named here counts as refused.
    switch (result) {
    case ChangeOk:
        return ExitSuccess;
    case ChangeNoAnswer:
        return ExitTimeout;
    case ChangeNoSocket:
        return ExitNetwork;
    default: // data exchange, the module's refusal, the address taken
        return ExitRefused;
    }
}
