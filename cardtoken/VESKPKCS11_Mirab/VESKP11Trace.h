// Trace macros of the PKCS#11 layer (component 2, settings PATH_PKCS11 / LEVEL_PKCS11). Every entry
// point writes, in order:
//   P11_TRACE_ENTER("C_X")                     INF "Enter Function; function name:C_X():start"
//   P11_TRACE_IN("C_X", "arg=%d", v)           DBG "C_X(in):arg=..." (one per traced input)
//   P11_TRACE_ERR("C_X():condition")           ERR, one per refused argument or state
//   P11_TRACE_SYSERR("VESKFunction", result)   ERR "system call error; ..." for a failed call
//   P11_TRACE_OUT("C_X", "out=%d", v)          DBG "C_X(out):out=..." after success
//   P11_FRAME_RETURN("C_X", body)              INF "Exit Function; function name:C_X():end;..."
//                                              (VESKP11Frame.h; P11_TRACE_EXIT where a count is answered)
// Parameter lines carry the location of VESK_TraceParam itself; the others the caller's.
// No PIN byte is ever traced: trace a PIN's presence and length only.
#pragma once

#include "VESKTrace.h"
#include "VESKTraceSettings.h"

#include <cstdint>

extern "C" {

// The PKCS#11 layer's settings reader (PATH_PKCS11, LEVEL_PKCS11).
void VESK_PKCS11_GetEnv(TraceEnv* env);
bool VESKgetPlistFromFile_PKCS11(const plat::Value* path, plat::Value** dictionary);
// A DBG parameter line of the PKCS#11 layer, cut to 1023 bytes.
void VESK_TraceParam(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"

#define P11_TRACE_ENTER(fn) \
    VESK_cmn_TraceEnterFunction(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, fn "():start")
#define P11_TRACE_EXIT(fn, rv) \
    VESK_cmn_TraceExitFunction(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, static_cast<uint64_t>(rv), \
                               fn "():end")
#define P11_TRACE_IN(fn, format, ...) VESK_TraceParam(fn "(in):" format __VA_OPT__(, ) __VA_ARGS__)
#define P11_TRACE_OUT(fn, format, ...) VESK_TraceParam(fn "(out):" format __VA_OPT__(, ) __VA_ARGS__)
#define P11_TRACE_ERR(text) VESK_cmn_TraceErr(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, (text))
#define P11_TRACE_WARN(text) VESK_cmn_TraceWarn(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, (text))
#define P11_TRACE_DBG(text) VESK_cmn_TraceDbg(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, (text))
#define P11_TRACE_SYSERR(called, result) \
    VESK_cmn_TraceSysCallError(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, __FILE__, __LINE__, \
                               static_cast<uint64_t>(result), (called))
#define P11_TRACE_ERRF(...) \
    VESKTraceFormatted(VESK_PKCS11_GetEnv, VESK_TRACE_ERR, VESK_TRACE_PKCS11, __FILE__, __LINE__, 1024, __VA_ARGS__)
// A formatted DBG line at the caller's location, for the few refusals traced as DBG.
#define P11_TRACE_DBGF(...) \
    VESKTraceFormatted(VESK_PKCS11_GetEnv, VESK_TRACE_DBG, VESK_TRACE_PKCS11, __FILE__, __LINE__, 1024, __VA_ARGS__)
