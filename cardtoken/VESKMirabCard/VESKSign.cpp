// The card signature: the card signs a DigestInfo with the private key of one part.
#include "VESKUtil.h"

#include "VESKAPCommandIO.h"
#include "VESKCardTrace.h"
#include "VESKCertificates.h"

#include <cstring>

namespace {

// The signature command: 80 2A 00 80 Lc data 00. Any expected length sends Le 00 after data.
constexpr uint8_t kSignCla = 0x80;
constexpr uint8_t kSignIns = 0x2A;
constexpr uint8_t kSignP1 = 0x00;
constexpr uint8_t kSignP2 = 0x80;
constexpr uint32_t kSignExpected = 128;
constexpr size_t kResponseSize = 256;

}  // namespace

extern "C" {

int VESKSign(VESKHandle* handle, uint32_t part, const uint8_t* data, int32_t dataLen, uint8_t* out)
{
    CRD_TRACE_ENTER("VESKSign()");
    int result = 0;
    if (VESK_ACCEPT_HANDLE(handle) && VESK_PART_LOGGED_IN(handle, part)) {
        if (out == nullptr) {
            CRD_TRACE_ERR("bad parameter(out)");
            setError(&handle->error, VESK_ERR_BAD_OUT, 0);
        } else if (data == nullptr) {
            CRD_TRACE_ERR("bad parameter(in)");
            setError(&handle->error, VESK_ERR_NO_SIGN_DATA, 0);
        } else if (CardFindKey(handle->cardHandle, part, &handle->error) != 0) {
            CRD_TRACE_ERR("CardFindKey fail");
        } else {
            uint8_t response[kResponseSize];
            uint32_t received = kSignExpected;
            uint16_t statusWord = 0;
            // A length outside 0-255 (a negative one included) is refused by the transport.
            if (CardTransmit(handle->cardHandle, kSignCla, kSignIns, kSignP1, kSignP2, static_cast<uint32_t>(dataLen),
                             data, &received, response, &statusWord, &handle->error)
                != 0) {
                CRD_TRACE_ERR("It failed in the signature");
                handle->error.kind = VESK_ERR_SYSTEM;
            } else {
                memcpy(out, response, received);
                CRD_TRACE_DBGF("VESKSign(out): out=0x%08x", VESKTraceLow32(out));
                CRD_TRACE_HEX(out, received);
                result = 1;
            }
        }
    }
    CRD_TRACE_EXIT("VESKSign()", result);
    return result;
}

}  // extern "C"
