// Must not compile: the platform sees no layer above it.
#include "VESKTrace.h"
