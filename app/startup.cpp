#include "app/startup.h"

// Placeholder.
