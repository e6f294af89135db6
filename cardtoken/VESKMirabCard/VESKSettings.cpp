// The card layer's trace settings reader. A unit of its own: the fuzz target replaces it.
#include "VESKCardTrace.h"

extern "C" {

void VESK_CRDLIB_GetEnv(TraceEnv* env)
{
    VESKReadTraceSettings("PATH_CRDLIB", "LEVEL_CRDLIB", env);
}

}  // extern "C"
