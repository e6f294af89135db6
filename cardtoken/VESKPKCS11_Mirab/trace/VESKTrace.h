// Trace writer of the module: one line per call, appended to a daily file of the layer that writes
// it, when the real user's settings file (~/vesk/VESKInfo.plist) switches that layer on. Nothing is
// kept between calls and no lock is taken; tracing never changes an outcome.
//
// No password or PIN byte is ever handed to any of these operations: callers trace a PIN's
// presence and length only, the template dump writes no bytes of byte-string values, and the
// APDU dump of password commands stops after the header.
#pragma once

#include <cstddef>
#include <cstdint>

// Settings of one layer, filled afresh for every line.
struct TraceEnv {
    char path[1024];  // put in front of the file name; empty: tracing off
    uint8_t level;    // bits of the levels asked for
};

// A settings reader fills a TraceEnv; it leaves it untouched when the settings are incomplete.
typedef void (*VESKTraceEnvReader)(TraceEnv* env);

// Levels: a line carries one of them; the settings carry a set of them.
enum : uint8_t {
    VESK_TRACE_INF = 1,
    VESK_TRACE_WRN = 2,
    VESK_TRACE_ERR = 4,
    VESK_TRACE_DBG = 8,
};

// Components: file-name prefix and label of a line.
enum : uint64_t {
    VESK_TRACE_CRDLIB = 1,  // "TALVECARD": the card layer
    VESK_TRACE_PKCS11 = 2,  // "TALVETOKEN", label "PKCS11": the PKCS#11 layer
    VESK_TRACE_BRIDGE = 3,
    VESK_TRACE_SERVICE = 4,
    VESK_TRACE_PIN = 5,
};

extern "C" {

void VESK_cmn_Trace(VESKTraceEnvReader reader, uint8_t level, uint64_t component, const char* srcPath, int32_t line,
                    const char* message);
void VESK_cmn_TraceInfo(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                        const char* message);
void VESK_cmn_TraceWarn(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                        const char* message);
void VESK_cmn_TraceErr(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                       const char* message);
void VESK_cmn_TraceDbg(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                       const char* message);
// "Enter Function; function name:<name>"
void VESK_cmn_TraceEnterFunction(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                 const char* name);
// "Exit Function; function name:<name>;return code;<low 32 bits of code, signed>"
void VESK_cmn_TraceExitFunction(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                uint64_t returnCode, const char* name);
// "system call error; function name:<name>;return code;<low 32 bits of code, signed>"
void VESK_cmn_TraceSysCallError(VESKTraceEnvReader reader, uint64_t component, const char* srcPath, int32_t line,
                                uint64_t returnCode, const char* name);

// Field 1 of a line (buffer of at least 24 bytes) and the date of a file name (at least 9 bytes).
void get_date(char* buffer);
void get_date_YYYYMMDD(char* buffer);

}  // extern "C"

// Formats into a buffer of bufferSize bytes (cut to fit) and writes it at the given level.
void VESKTraceFormatted(VESKTraceEnvReader reader, uint8_t level, uint64_t component, const char* srcPath, int32_t line,
                        size_t bufferSize, const char* format, ...) __attribute__((format(printf, 7, 8)));

// An address or count as "%08x"/"%d" lines show it: its low 32 bits.
inline unsigned VESKTraceLow32(const void* address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
inline int VESKTraceLow32(uint64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
