#pragma once

#include <QString>

// A module's texts come from the network: a device name or an answer can
// carry terminal control sequences (ESC [ ..., OSC titles, a bell) that
// would rewrite the user's screen when printed raw. Every human-readable
// writer passes them through here; machine formats (JSON, CSV) keep their
// own encodings.
//
// Replaces each C0 control character (U+0000-U+001F), DEL (U+007F) and C1
// control character (U+0080-U+009F) by its code as visible text, "\x1b" for
// ESC, except those listed in `keep` (the line feed and tab of a multi-line
// answer). With the line feed kept, a carriage return right before one is
// kept too: a line end either way. A backslash stays as it is: the text is
// for reading, not for parsing back.
QString printableText(const QString &text, const QString &keep = QString());
