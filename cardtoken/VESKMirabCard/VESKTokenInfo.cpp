/*
 * Reads the token information file from the card, decodes its fixed layout into a CK_TOKEN_INFO
 * and copies as many bytes of that as the caller asked for.
 */
#include "VESKTokenInfo.h"

#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESKUtil.h"

#include <algorithm>
#include <cstring>

namespace {

CK_ULONG bigEndian32(const uint8_t* bytes)
{
    // The first byte is the most significant: 00 00 01 02 gives 258. Widening to uint32_t before
    // the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
    return static_cast<CK_ULONG>(static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16
                                 | static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]));
}

}  // namespace

void VESKTokenInfoFromFile(const uint8_t (&file)[kVESKTokenInfoFileSize], CK_TOKEN_INFO* info)
{
    memset(info, 0, sizeof *info);
    // Text fields are copied at full width and get no terminator, so readers must go by the field
    // size.
    memcpy(info->label, file + 0, 32);
    memcpy(info->manufacturerID, file + 32, 32);
    memcpy(info->model, file + 64, 16);
    memcpy(info->serialNumber, file + 80, 16);
    // Numbers take four bytes each in the file whatever the width of CK_ULONG, so they are decoded
    // one by one.
    info->flags = bigEndian32(file + 96);
    info->ulMaxSessionCount = bigEndian32(file + 100);
    info->ulSessionCount = bigEndian32(file + 104);
    info->ulMaxRwSessionCount = bigEndian32(file + 108);
    info->ulRwSessionCount = bigEndian32(file + 112);
    info->ulMaxPinLen = bigEndian32(file + 116);
    info->ulMinPinLen = bigEndian32(file + 120);
    info->ulTotalPublicMemory = bigEndian32(file + 124);
    info->ulFreePublicMemory = bigEndian32(file + 128);
    info->ulTotalPrivateMemory = bigEndian32(file + 132);
    info->ulFreePrivateMemory = bigEndian32(file + 136);
    info->hardwareVersion = {file[140], file[141]};
    info->firmwareVersion = {file[142], file[143]};
    memcpy(info->utcTime, file + 144, 16);
}

extern "C" {

int VESKGetTokenInfo(VESKHandle* handle, CK_TOKEN_INFO* info, int32_t count)
{
    CRD_TRACE_ENTER("VESKGetTokenInfo()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle)) {
        // Zeroed first: a short file leaves zeros, never stale memory, in the result.
        uint8_t file[kVESKTokenInfoFileSize] = {};
        if (CardGetTokenInfo(handle->cardHandle, file, sizeof file, &handle->error) != 0) {
            CRD_TRACE_ERR("CardGetTokenInfo failed");
        } else {
            CK_TOKEN_INFO built;
            VESKTokenInfoFromFile(file, &built);
            // Nothing beyond the built structure is copied, and a negative count copies nothing.
            const size_t copied = std::clamp<int64_t>(count, 0, sizeof built);
            // A count of 40 yields the label and the first 8 bytes of manufacturerID. A null info
            // or a count of 0 copies nothing, yet the call still returns 1.
            if (copied > 0 && info != nullptr)
                memcpy(info, &built, copied);
            result = 1;
        }
    }
    CRD_TRACE_EXIT("VESKGetTokenInfo()", result);
    return result;
}

}  // extern "C"
