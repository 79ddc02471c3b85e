#pragma once

// voriza-sim --help: command line, fleet file, scripts, control and log.
extern const char Usage[];
