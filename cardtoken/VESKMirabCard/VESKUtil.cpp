/*
 * Creates and destroys card library handles and answers the calls that need no card connection:
 * card presence, reader name and last error. VESKInitialize comes first, since the calls that take
 * a handle refuse an unregistered one, and VESKFinalize ends it. The reader list is a snapshot
 * kept on the handle, so a reader attached later does not appear in it.
 */
#include "VESKUtil.h"

#include "CheckedStorage.h"
#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESKEventThread.h"

#include <cstring>

extern "C" {

int VESKInitialize(VESKHandle** handle)
{
    CRD_TRACE_ENTER("VESKInitialize()");
    int result = 0;
    auto* h = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    if (h == nullptr) {
        CRD_TRACE_ERR("cannot allocate memory");
    } else {
        ETInitialize();
        uint32_t length = 0;
        // The context exists once CardInitialize has succeeded, so a failed reader listing must
        // end it before the handle is freed. *handle is written only after both steps.
        if (CardInitialize(&h->pcscContext, &h->error) != 0) {
            CRD_TRACE_ERR("CardInitialize failed");
            CheckedStorageFree(h);
        } else if (CardListReaders(h->pcscContext, &h->readerList, &length, &h->error) != 0) {
            CRD_TRACE_ERR("CardListReaders failed");
            CardFinalize(h->pcscContext, &h->error);
            CheckedStorageFree(h);
        } else {
            *handle = h;
            CRD_TRACE_FMT(VESK_TRACE_DBG, 500, "VESKInitialize handle=%p", static_cast<void*>(h));
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKInitialize()", result);
    return result;
}

int VESKFinalize(VESKHandle* handle)
{
    CRD_TRACE_ENTER("VESKFinalize()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        // Success is assumed first and withdrawn if ending the context fails. The later releases
        // run either way, so the handle is gone even when the answer is 0.
        result = 1;
        CardFreeMemory(handle->readerList);
        handle->readerList = nullptr;
        if (CardFinalize(handle->pcscContext, &handle->error) != 0) {
            CRD_TRACE_ERR("CardFinalize failed");
            result = 0;
        }
        ETFinalize();
        // Nothing else would free the key data that verification left on the handle.
        VESKReleaseVerificationKey(handle);
        CheckedStorageFree(handle);
    }
    CRD_TRACE_EXIT("VESKFinalize()", result);
    return result;
}

int VESKGetCardStatus(VESKHandle* handle, int32_t* present)
{
    CRD_TRACE_ENTER("VESKGetCardStatus()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        int32_t found = 0;
        if (CardGetCardStatus(handle->pcscContext, handle->readerList, &found, &handle->error) != 0) {
            CRD_TRACE_ERR("CardGetCardStatus failed");
        } else {
            *present = found;
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKGetCardStatus()", result);
    return result;
}

int VESKListReader(VESKHandle* handle, char** readerName)
{
    CRD_TRACE_ENTER("VESKListReader()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle) && readerName != nullptr) {
        // The list holds zero-terminated names one after another, so strlen stops at the end of
        // the first: "Reader A", then "Reader B", gives length 8 and a copy of 9 bytes.
        const size_t length = strlen(handle->readerList);
        auto* copy = static_cast<char*>(CheckedStorageAllocate(length + 1));
        if (copy == nullptr) {
            CRD_TRACE_ERR("no memory");
            setError(&handle->error, VESK_ERR_NO_MEMORY, 0);
        } else {
            memcpy(copy, handle->readerList, length + 1);
            *readerName = copy;
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKListReader()", result);
    return result;
}

void VESKFreeReader(char* readerName)
{
    CheckedStorageFree(readerName);
}

int VESKGetLastError(VESKHandle* handle, VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("VESKGetLastError()");
    int result = 0;
    // The plain check is used here because VESK_ACCEPT_HANDLE would reset the very record the
    // caller is asking for.
    if (VESK_CHECK_HANDLE(handle)) {
        *error = handle->error;
        result = 1;
    }
    CRD_TRACE_EXIT("VESKGetLastError()", result);
    return result;
}

}  // extern "C"
