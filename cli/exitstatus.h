#pragma once

// The exit statuses of voriza-cli, for scripts.
enum ExitStatus {
    ExitSuccess = 0,
    ExitRefused = 1, // the module answered with an error or refused
    ExitUsage = 2, // bad arguments, malformed device key, no usable interface
    ExitNotFound = 3, // no module found, or the target matches none or several
    ExitNetwork = 4, // port in use, send failed
    ExitTimeout = 5, // the module did not answer in time
    ExitNotAsPlanned = 6, // plan check: the plant is not as planned
};
