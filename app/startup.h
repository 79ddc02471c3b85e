#pragma once

#include <QByteArray>
#include <QString>

// Start-up pieces of the entry point, kept apart from main() so they can be
// tested.
namespace Startup {

// True when one of the user arguments (argv[1..]) hashes to digest (the
// executable's own is serviceDigest(), protocol/servicepassword.h); the
// argument bytes are read as UTF-8 and hashed as Latin-1.
bool isServicePassword(const QByteArray &argument, const QByteArray &digest);
bool hasServicePassword(int argc, char **argv, const QByteArray &digest);

// The arguments the application object sees: the executable path and, on
// Windows, "-platform" "windows:dpiawareness=0". User arguments never reach it.
struct ApplicationArguments
{
    explicit ApplicationArguments(char *executable);
    int argc;
    char *argv[4];
};

void logSystemInfo();

// True when the device key and IV the environment may set are well-formed.
// Otherwise shows a critical box that names each malformed variable and what
// is wrong with it (never its value), and returns false: the tool must not
// start, since with the build's key every encrypted command would only time
// out. Needs the application object.
bool deviceSecretsUsable();
// Registers the bundled fonts and lets "Arial Narrow" fall back to the
// bundled narrow family. Outside Windows the bundled sans becomes the
// application font. Needs the application object.
void registerFonts();

} // namespace Startup
