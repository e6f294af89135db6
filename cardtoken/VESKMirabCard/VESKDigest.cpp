/*
 * Computes a digest on the host in three calls that share the handle's digestContext and
 * digestUnfinished. VESKDigestInit stores a new context, VESKDigestUpdate feeds it bytes as often
 * as needed, and VESKDigestFinal writes the result to the caller's buffer. Init works through the
 * handle's keychain, which VESKConnect sets and VESKDisconnect clears, so connect first. Once the
 * handle is accepted, a failing call returns 0 and leaves its reason in the error record.
 */
#include "VESKUtil.h"

#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESK_SmartcardDigest.h"

#include <cstring>
#include <new>

extern "C" {

int VESKDigestInit(VESKHandle* handle, uint32_t algorithm)
{
    CRD_TRACE_ENTER("VESKDigestInit()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (algorithm != 1 && algorithm != 2) {
            CRD_TRACE_ERR("bad parameter(Mechanism)");
            setError(&handle->error, VESK_ERR_BAD_MECHANISM, 0);
        } else {
            int32_t kind = 0;
            plat::DigestContextHandle context = 0;
            // The new context goes into a local first, so a failed init leaves a digest already
            // running on the handle untouched and still usable.
            const int32_t status = VESKSmartcardCopyDigestInit(handle->keychain, &context, &kind, algorithm);
            if (status != 0) {
                CRD_TRACE_ERR("The digest making cannot begin");
                setError(&handle->error, static_cast<uint64_t>(kind), status);
            } else {
                // An unfinished digest (repeated init, a search during a digest, an abandoned one)
                // would leak; a finished one was released by its final.
                if (handle->digestUnfinished)
                    VESKSmartcardDeleteDigest(handle->digestContext);
                handle->digestContext = context;
                handle->digestUnfinished = true;
                result = 1;
            }
        }
    }
    CRD_TRACE_EXIT("VESKDigestInit()", result);
    return result;
}

int VESKDigestUpdate(VESKHandle* handle, const uint8_t* data, int32_t length)
{
    CRD_TRACE_ENTER("VESKDigestUpdate()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        // The context is zero only until the first successful init. Final does not reset it, so
        // this test catches a handle on which no digest was ever started.
        if (handle->digestContext == 0) {
            CRD_TRACE_ERR("invalid digest handle");
            setError(&handle->error, VESK_ERR_NO_DIGEST, 0);
        } else if (data == nullptr || length < 0) {
            // A negative length would make the copy below read without bound.
            CRD_TRACE_ERR("bad parameter(in)");
            setError(&handle->error, VESK_ERR_NO_DIGEST_DATA, 0);
        } else {
            plat::Value* made = nullptr;
            // An exception must not escape through this C interface. When the allocation throws,
            // made stays null and the test below reports it as VESK_ERR_NO_MEMORY. A length of 0
            // with a non-null pointer is accepted and passes on an empty value.
            try {
                made = plat::makeData(data, static_cast<size_t>(length));
            } catch (const std::bad_alloc&) {
            }
            plat::ValueHolder bytes(made);
            if (!bytes) {
                CRD_TRACE_ERR("The allocation of the memory failed");
                setError(&handle->error, VESK_ERR_NO_MEMORY, 0);
            } else {
                int32_t kind = 0;
                const int32_t status = VESKSmartcardCopyDigestUpdate(handle->digestContext, bytes.get(), &kind);
                if (status != 0) {
                    CRD_TRACE_ERR("It fails in making the digest");
                    setError(&handle->error, static_cast<uint64_t>(kind), status);
                } else {
                    result = 1;
                }
            }
        }
    }
    CRD_TRACE_EXIT("VESKDigestUpdate()", result);
    return result;
}

int VESKDigestFinal(VESKHandle* handle, uint8_t* out)
{
    CRD_TRACE_ENTER("VESKDigestFinal()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        if (handle->digestContext == 0) {
            CRD_TRACE_ERR("invalid digest handle");
            setError(&handle->error, VESK_ERR_NO_DIGEST, 0);
        } else if (out == nullptr) {
            // Checked before the final: a finished digest with nowhere to go would be lost.
            CRD_TRACE_ERR("bad parameter(out)");
            setError(&handle->error, VESK_ERR_BAD_OUT, 0);
        } else {
            int32_t kind = 0;
            plat::Value* digest = nullptr;
            const int32_t status = VESKSmartcardCopyDigestFinal(handle->digestContext, &digest, &kind);
            if (status != 0) {
                CRD_TRACE_ERR("It fails in acquisition the digest");
                setError(&handle->error, static_cast<uint64_t>(kind), status);
            } else {
                // No buffer size is passed in, so out must have room for the whole digest of the
                // algorithm chosen at init.
                memcpy(out, digest->bytes().data(), digest->bytes().size());
                // Cleared only on success: after a failed final the flag stays set, and the next
                // init deletes the old context.
                handle->digestUnfinished = false;
                result = 1;
            }
            plat::release(digest);
        }
    }
    CRD_TRACE_EXIT("VESKDigestFinal()", result);
    return result;
}

}  // extern "C"
