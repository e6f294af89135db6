// The PKCS#11 layer's own trace pieces: its settings reader and the parameter lines.
#include "VESKP11Trace.h"

#include <cstdarg>
#include <cstdio>

extern "C" {

bool VESKgetPlistFromFile_PKCS11(const plat::Value* path, plat::Value** dictionary)
{
    return VESKgetPlistFromFile(path, dictionary);
}

void VESK_PKCS11_GetEnv(TraceEnv* env)
{
    VESKReadTraceSettings("PATH_PKCS11", "LEVEL_PKCS11", env);
}

void VESK_TraceParam(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Every parameter line carries this location.
    VESK_cmn_TraceDbg(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, text);
}

}  // extern "C"
