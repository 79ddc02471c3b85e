#pragma once

#include <QString>

// The module's rules for a device name: DNS labels (RFC 1034) of letters,
// digits and inner hyphens, joined by single dots; labels up to 63
// characters, the whole name up to 240.
bool isValidDeviceName(const QString &name);

// Names longer than this are cut short on the module's web page: the user is
// asked before such a name is sent.
constexpr int WebServerNameLength = 16;
