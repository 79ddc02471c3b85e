#pragma once

#include "engine/diagnosis.h"

#include <QColor>

// The background of a table row whose finding has this severity; the
// manual's colour legend (scripts/screenshots) is drawn with it too.
QColor rowColour(Severity severity);
