// The frame of an entry point: the entry point writes its enter and parameter lines, hands the
// work to a body that returns as soon as its result is known, and returns through
// P11_FRAME_RETURN, which writes the exit line with the body's result. The lines carry the entry
// point's own file and line, as the macros expand there.
//
//   CK_RV C_X(CK_ULONG a)
//   {
//       P11_TRACE_ENTER("C_X");
//       P11_TRACE_IN("C_X", "a=%d", VESKTraceLow32(a));
//       P11_FRAME_RETURN("C_X", x(a));
//   }
#pragma once

#include "VESKP11ReturnCodes.h"
#include "VESKP11Trace.h"

#include <cstdint>

// A body's result: the return value and whether the exit line is written. A few exits end an
// entry point without an exit line (C_Finalize without a context, C_CloseSession whose disconnect
// failed); they return VESKP11Exit::withoutExitLine.
struct VESKP11Exit {
    VESKP11Exit(CK_RV value) : rv(value) {}  // a body returns plain values
    static VESKP11Exit withoutExitLine(CK_RV value)
    {
        VESKP11Exit exit(value);
        exit.exitLine = false;
        return exit;
    }

    CK_RV rv;
    bool exitLine = true;
};

// The exit line at the given location, unless the body chose an exit without one; the return value.
inline CK_RV VESKP11FrameExit(const VESKP11Exit& exit, const char* text, const char* srcPath, int32_t line)
{
    if (exit.exitLine)
        VESK_cmn_TraceExitFunction(VESK_PKCS11_GetEnv, VESK_TRACE_PKCS11, srcPath, line, static_cast<uint64_t>(exit.rv),
                                   text);
    return exit.rv;
}

#define P11_FRAME_RETURN(fn, body) return VESKP11FrameExit((body), fn "():end", __FILE__, __LINE__)
// For the entry points whose exit line has a text of its own.
#define P11_FRAME_RETURN_TEXT(text, body) return VESKP11FrameExit((body), (text), __FILE__, __LINE__)
