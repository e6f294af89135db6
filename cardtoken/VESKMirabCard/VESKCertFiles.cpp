// Certificate and key files on the card: the chunked read of a certificate and the key selection.
#include "VESKCertificates.h"
#include "VESKUtil.h"

#include "CheckedStorage.h"
#include "VESKAPCommandIO.h"
#include "VESKCardFiles.h"
#include "VESKCardTrace.h"

#include <cstring>

namespace {

// The largest certificate returned, and the largest READ BINARY (one-byte Le).
constexpr uint32_t kCertBufferSize = 3900;
constexpr uint32_t kChunkSize = 255;

// The whole length of the DER element from its first bytes; false for the indefinite form. The
// sum is kept in 64 bits and capped, so no length field can make it wrap.
bool certificateLength(const uint8_t* head, uint32_t* total)
{
    // The octet after the tag. Below 0x80 it is the content length itself, and tag and length
    // octet add 2: 0x50 gives 82. The caller must have the first chunk in head, as up to 127
    // length octets may be read after this one.
    const uint8_t first = head[1];
    uint64_t length;
    if (first < 0x80) {
        length = first + 2u;
    } else if (first == 0x80) {
        return false;
    } else {
        const uint32_t count = first - 0x80u;  // at most 127: inside the first chunk
        uint64_t value = 0;
        // Big-endian length octets: 30 82 05 DC has count 2 and value 1500, so the element is 1504
        // bytes long. The loop stops once the value reaches the cap, long before a shift could
        // lose bits.
        for (uint32_t i = 0; i < count && value < kCertBufferSize; ++i)
            value = (value << 8) | head[2 + i];
        length = value + 2 + count;
    }
    *total = length < kCertBufferSize ? static_cast<uint32_t>(length) : kCertBufferSize;
    return true;
}

}  // namespace

// The gate in front of operations that need a login. The part is checked first, so the login
// status is only asked for a known part. A refusal is traced with the caller's path and line and
// recorded in the handle; on success the error record stays as it was.
bool VESKPartLoggedIn(VESKHandle* handle, uint32_t part, const char* srcPath, int32_t line)
{
    const char* refusal = nullptr;
    uint64_t kind = 0;
    if (part != VESK_PART_SIGNATURE && part != VESK_PART_AUTHENTICATION) {
        refusal = "bad proc type";
        kind = VESK_ERR_BAD_PARAMETER;
    } else if (VESKGetLoginStatus(handle, part) != 1) {
        refusal = "The card is not logged in";
        kind = VESK_ERR_NOT_LOGGED_IN;
    }
    if (refusal == nullptr)
        return true;
    VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, srcPath, line, refusal);
    setError(&handle->error, kind, 0);
    return false;
}

extern "C" {

// Asks for no login itself; _VESKFindCert puts that check in front. The first chunk supplies the
// length that steers the remaining reads. The length is stored before those reads, so it can be
// set although the result is 0, while the certificate pointer is written only together with result
// 1. The caller gives the buffer back through VESKFreeCert.
int VESKLoadCert(VESKHandle* handle, uint32_t part, uint32_t certType, uint8_t** cert, int32_t* length)
{
    CRD_TRACE_ENTER("VESKLoadCert()");
    int result = 0;
    if (!VESK_ACCEPT_HANDLE(handle)) {
        CRD_TRACE_EXIT("VESKLoadCert()", result);
        return result;
    }
    uint8_t buffer[kCertBufferSize] = {};  // a short file leaves the rest zero
    uint32_t total = 0;
    if (part != VESK_PART_SIGNATURE && part != VESK_PART_AUTHENTICATION) {
        CRD_TRACE_ERR("bad proc type");
        setError(&handle->error, VESK_ERR_BAD_PARAMETER, 0);
    } else if (certType != VESK_CERT_USER && certType != VESK_CERT_CA) {
        CRD_TRACE_ERR("bad cert type");
        setError(&handle->error, VESK_ERR_BAD_CERT_TYPE, 0);
    } else if (CardFindCert(handle->cardHandle, part, certType, &handle->error) != 0) {
        CRD_TRACE_ERR("CardFindCert failed");
    } else if (CardReadBinary(handle->cardHandle, 0, buffer, kChunkSize, &handle->error) != 0) {
        CRD_TRACE_ERR("CardReadBinary failed");
    } else if (buffer[0] != 0x30) {
        CRD_TRACE_ERR("bad cert data(sequence)");
        setError(&handle->error, VESK_ERR_DECODE, 0);
    } else if (!certificateLength(buffer, &total)) {
        CRD_TRACE_ERR("bad cert data(length)");
        setError(&handle->error, VESK_ERR_BAD_PARAMETER, 0);
    } else {
        if (length != nullptr)
            *length = static_cast<int32_t>(total);
        if (cert == nullptr) {
            result = 1;  // a size query: only the first chunk was read
        } else {
            bool read = true;
            // The first chunk is already in the buffer. For a total of 1504 the reads start at
            // 255, 510, 765, 1020 and 1275, the last one for 229 bytes; a total up to 255 needs
            // none. Offsets stay below 3900, so the 16-bit cast keeps their value.
            for (uint32_t offset = kChunkSize; read && offset < total; offset += kChunkSize) {
                const uint32_t chunk = total - offset < kChunkSize ? total - offset : kChunkSize;
                if (CardReadBinary(handle->cardHandle, static_cast<uint16_t>(offset), buffer + offset, chunk,
                                   &handle->error)
                    != 0) {
                    CRD_TRACE_ERR("CardReadBinary failed");
                    read = false;
                }
            }
            if (read) {
                // Allocated only after the last read succeeded, so a failed read has no buffer to
                // give back.
                auto* copy = static_cast<uint8_t*>(CheckedStorageAllocate(total));
                if (copy == nullptr) {
                    CRD_TRACE_ERR("The allocation of the memory failed");
                    setError(&handle->error, VESK_ERR_NO_MEMORY, 0);
                } else {
                    memcpy(copy, buffer, total);
                    *cert = copy;
                    result = 1;
                }
            }
        }
    }
    CRD_TRACE_EXIT("VESKLoadCert()", result);
    return result;
}

void VESKFreeCert(uint8_t* cert)
{
    CRD_TRACE_ENTER("VESKFreeCert()");
    CheckedStorageFree(cert);
    CRD_TRACE_EXIT("VESKFreeCert()", 0);
}

int VESKFindKey(VESKHandle* handle, uint32_t part)
{
    CRD_TRACE_ENTER("VESKFindKey()");
    int result = 0;
    // The order matters: the login check uses the handle, so the handle must be accepted first.
    if (VESK_ACCEPT_HANDLE(handle) && VESK_PART_LOGGED_IN(handle, part)) {
        if (CardFindKey(handle->cardHandle, part, &handle->error) != 0) {
            CRD_TRACE_ERR("CardFindKey failed");
        } else {
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKFindKey()", result);
    return result;
}

}  // extern "C"
