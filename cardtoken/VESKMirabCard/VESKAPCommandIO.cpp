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

uint64_t CardInitialize(SCARDCONTEXT* context, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardInitialize");
    uint64_t result = 0;
    CRD_TRACE_DBG("call SCardEstablishContext");
    const LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, context);
    if (status != SCARD_S_SUCCESS) {
        CRD_TRACE_SYSERR("ScardEstablishContext", status);
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
        result = VESK_ERR_SYSTEM;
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
        CRD_TRACE_SYSERR("SCardReleaseContext", status);
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
        result = VESK_ERR_SYSTEM;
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
    LONG status = SCardListReaders(context, nullptr, nullptr, &size);
    if (status != SCARD_S_SUCCESS) {
        CRD_TRACE_SYSERR("SCardListReaders", status);
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
        result = VESK_ERR_SYSTEM;
    } else if ((buffer = static_cast<char*>(malloc(size > 0 ? size : 1))) == nullptr) {
        CRD_TRACE_ERR("no memory");
        setError(error, VESK_ERR_NO_MEMORY, 0);
        result = VESK_ERR_NO_MEMORY;
    } else {
        CRD_TRACE_DBG("call SCardListReaders");
        status = SCardListReaders(context, nullptr, buffer, &size);
        if (status != SCARD_S_SUCCESS) {
            CRD_TRACE_SYSERR("SCardListReaders", status);
            setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
            CardFreeMemory(buffer);
            result = VESK_ERR_SYSTEM;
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
    SCARD_READERSTATE state {};
    state.szReader = readerName;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    CRD_TRACE_DBG("call SCardGetStatusChange");
    const LONG status = SCardGetStatusChange(context, 0, &state, 1);
    if (status != SCARD_S_SUCCESS) {
        CRD_TRACE_SYSERR("SCardGetStatusChange", status);
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(status));
        result = VESK_ERR_SYSTEM;
    } else {
        *present = (state.dwEventState & SCARD_STATE_PRESENT) != 0 ? 1 : 0;
    }
    CRD_TRACE_EXIT("CardGetCardStatus", result);
    return result;
}

}  // extern "C"
