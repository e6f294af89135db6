// Must not compile: the trace writer sees only the platform below it.
#include "VESKCardTrace.h"
