// Trace macros of the card layer (component 1, settings PATH_CRDLIB / LEVEL_CRDLIB). Each passes
// the caller's own source file and line. Card API operations trace under their name and "()"
// ("VESKInitialize()"), command-layer operations under their bare name ("CardListReaders").
#pragma once

#include "VESKTrace.h"
#include "VESKTraceSettings.h"

#include <cstdint>

extern "C" {

// The card layer's settings reader (PATH_CRDLIB, LEVEL_CRDLIB).
void VESK_CRDLIB_GetEnv(TraceEnv* env);
// DBG lines of the card layer: 16 bytes a line as upper-case hex digits. Never pass PIN bytes.
void VESKTraceHex(const void* data, int64_t length);

}  // extern "C"

#define CRD_TRACE_ENTER(name) \
    VESK_cmn_TraceEnterFunction(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, (name))
#define CRD_TRACE_EXIT(name, rc) \
    VESK_cmn_TraceExitFunction(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, static_cast<uint64_t>(rc), \
                               (name))
#define CRD_TRACE_ERR(text) VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, (text))
#define CRD_TRACE_WARN(text) VESK_cmn_TraceWarn(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, (text))
#define CRD_TRACE_DBG(text) VESK_cmn_TraceDbg(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, (text))
// "system call error" line naming the called function, with its status.
#define CRD_TRACE_SYSERR(name, status) \
    VESK_cmn_TraceSysCallError(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, __FILE__, __LINE__, \
                               static_cast<uint64_t>(status), (name))
// Formatted lines, cut to the given buffer size (fixed per line where the size matters).
#define CRD_TRACE_FMT(level, bufferSize, ...) \
    VESKTraceFormatted(VESK_CRDLIB_GetEnv, (level), VESK_TRACE_CRDLIB, __FILE__, __LINE__, (bufferSize), __VA_ARGS__)
#define CRD_TRACE_ERRF(...) CRD_TRACE_FMT(VESK_TRACE_ERR, 1024, __VA_ARGS__)
#define CRD_TRACE_DBGF(...) CRD_TRACE_FMT(VESK_TRACE_DBG, 1024, __VA_ARGS__)
// Hex dump of bytes as DBG lines. Never hand it password or PIN bytes.
#define CRD_TRACE_HEX(data, length) VESKTraceHex((data), static_cast<int64_t>(length))
