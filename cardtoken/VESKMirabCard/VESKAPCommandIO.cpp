/*
 * Wraps the PC/SC calls for the context, the reader list and card presence, turning each outcome
 * into 0 or an error kind. CardInitialize supplies the context that the listing and status calls
 * need, and CardFinalize releases it. A failed PC/SC call goes through pcscCallFailed, which
 * traces it and fills the caller's error record. The functions here write that record only on
 * failure and without a null check, so it must exist and means something only after a nonzero
 * result.
 */
#include "VESKAPCommandIO.h"

#include "VESKCardTrace.h"

#include <cstdlib>

extern "C" {

void setError(VESKErrorInfo* error, uint64_t kind, int64_t detail)
{
    CRD_TRACE_ENTER("setError");
    error->kind = kind;
    error->detail = detail;
    CRD_TRACE_EXIT("setError", 0);
}

}  // extern "C"

uint64_t pcscCallFailed(const char* called, LONG status, VESKErrorInfo* error, const char* srcPath, int32_t line)
{
    // The path and line come from CRD_PCSC_FAILED, which expands at the failing call; a direct
    // call would have to supply them itself.
    VESK_cmn_TraceSysCallError(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, static_cast<uint64_t>(status),
                               called);
    setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
    return VESK_ERR_SYSTEM;
}

extern "C" {

uint64_t CardInitialize(SCARDCONTEXT* context, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardInitialize");
    uint64_t result = 0;
    CRD_TRACE_DBG("call SCardEstablishContext");
    const LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, context);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("ScardEstablishContext", status, error);
    }
    CRD_TRACE_EXIT("CardInitialize", result);
    return result;
}

uint64_t CardFinalize(SCARDCONTEXT context, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardFinalize");
    uint64_t result = 0;
    CRD_TRACE_DBG("call SCardReleaseContext");
    const LONG status = SCardReleaseContext(context);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardReleaseContext", status, error);
    }
    CRD_TRACE_EXIT("CardFinalize", result);
    return result;
}

uint64_t CardListReaders(SCARDCONTEXT context, char** readers, uint32_t* length, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardListReaders");
    uint64_t result = 0;
    char* buffer = nullptr;
    DWORD size = 0;
    CRD_TRACE_DBG("call SCardListReaders");
    // With no buffer this call only reports the size needed, terminators included. PC/SC treats
    // having no reader as an error status, so that case ends here as a failure, not as an empty
    // list.
    LONG status = SCardListReaders(context, nullptr, nullptr, &size);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardListReaders", status, error);
    } else if ((buffer = static_cast<char*>(malloc(size > 0 ? size : 1))) == nullptr) {
        CRD_TRACE_ERR("no memory");
        setError(error, VESK_ERR_NO_MEMORY, 0);
        result = VESK_ERR_NO_MEMORY;
    } else {
        CRD_TRACE_DBG("call SCardListReaders");
        // If a reader was added since the size was asked, the buffer can be too small; that is
        // reported as a failure and not retried. The outputs are set only after success.
        status = SCardListReaders(context, nullptr, buffer, &size);
        if (status != SCARD_S_SUCCESS) {
            result = CRD_PCSC_FAILED("SCardListReaders", status, error);
            CardFreeMemory(buffer);
        } else {
            *readers = buffer;
            *length = static_cast<uint32_t>(size);
        }
    }
    CRD_TRACE_EXIT("CardListReaders", result);
    return result;
}

void CardFreeMemory(void* block)
{
    CRD_TRACE_ENTER("CardFreeMemory");
    free(block);
    CRD_TRACE_EXIT("CardFreeMemory", 0);
}

uint64_t CardGetCardStatus(SCARDCONTEXT context, const char* readerName, int32_t* present, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardGetCardStatus");
    uint64_t result = 0;
    SCARD_READERSTATE state{};
    state.szReader = readerName;
    // The unaware state with a timeout of 0 makes PC/SC answer at once with the current state
    // instead of waiting for a change.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    CRD_TRACE_DBG("call SCardGetStatusChange");
    const LONG status = SCardGetStatusChange(context, 0, &state, 1);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardGetStatusChange", status, error);
    } else {
        *present = (state.dwEventState & SCARD_STATE_PRESENT) != 0 ? 1 : 0;
    }
    CRD_TRACE_EXIT("CardGetCardStatus", result);
    return result;
}

}  // extern "C"
