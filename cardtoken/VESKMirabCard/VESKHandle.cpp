/*
 * Gates card API calls on the handle registry, clearing the previous error once a handle is
 * accepted, and disposes of the handle's verification key.
 */
#include "VESKHandle.h"

#include "CheckedStorage.h"
#include "VESKCardTrace.h"

#include <cstdlib>
#include <cstring>

bool VESKCheckHandle(VESKHandle* handle, const char* srcPath, int32_t line)
{
    if (CheckedStorageIsValid(handle))
        return true;
    VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, "invalid handle");
    return false;
}

bool VESKAcceptHandle(VESKHandle* handle, const char* srcPath, int32_t line)
{
    if (!VESKCheckHandle(handle, srcPath, line))
        return false;
    handle->error.kind = VESK_ERR_NONE;
    handle->error.detail = 0;
    return true;
}

void VESKReleaseVerificationKey(VESKHandle* handle)
{
    free(handle->verificationKey.keyData.data);
    // Zeroing drops the freed pointer, so a repeated call only frees null, which is harmless.
    memset(&handle->verificationKey, 0, sizeof handle->verificationKey);
}
