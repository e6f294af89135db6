// The one routine that builds, sends and checks every command APDU.
#include "VESKAPCommandIO.h"

#include "VESKCardTrace.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kMaxShortLength = 255;
constexpr size_t kHeaderSize = 4;
constexpr size_t kResponseAreaSize = 258;  // up to 256 data bytes, then SW1 SW2
constexpr uint16_t kStatusOK = 0x9000;

// VERIFY, CHANGE REFERENCE DATA and the card's own password command carry secrets: their dump
// stops after the header.
bool carriesPassword(uint8_t cla, uint8_t ins)
{
    return (cla == 0x00 && (ins == 0x20 || ins == 0x24)) || (cla == 0x80 && ins == 0x32);
}

}  // namespace

extern "C" {

uint64_t CardTransmit(SCARDHANDLE card, uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint32_t dataLength,
                      const uint8_t* data, uint32_t* expectedLength, uint8_t* response, uint16_t* statusWord,
                      VESKErrorInfo* error)
{
    CRD_TRACE_ENTER("CardTransmit");
    uint64_t result = 0;
    const uint32_t expected = *expectedLength;
    // Short APDUs only: longer fields would not fit the command buffer nor their one-byte length.
    if (dataLength > kMaxShortLength || expected > kMaxShortLength || (dataLength > 0 && data == nullptr)) {
        CRD_TRACE_ERR("bad apdu length");
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(SCARD_E_INVALID_PARAMETER));
        CRD_TRACE_EXIT("CardTransmit", VESK_ERR_SYSTEM);
        return VESK_ERR_SYSTEM;
    }

    uint8_t command[kHeaderSize + kMaxShortLength + 2];
    size_t length = 0;
    command[length++] = cla;
    command[length++] = ins;
    command[length++] = p1;
    command[length++] = p2;
    if (dataLength != 0) {
        command[length++] = static_cast<uint8_t>(dataLength);
        memcpy(command + length, data, dataLength);
        length += dataLength;
    }
    if (expected != 0)
        command[length++] = dataLength != 0 ? 0x00 : static_cast<uint8_t>(expected);

    CRD_TRACE_DBG("apdu:");
    CRD_TRACE_HEX(command, carriesPassword(cla, ins) ? kHeaderSize : length);
    if (dataLength != 0 && expected != 0 && cla == 0x80 && ins == 0x2A)
        CRD_TRACE_DBGF("call SCardTransmit(SIGN:%d)", static_cast<int>(dataLength));
    else
        CRD_TRACE_DBG("call SCardTransmit");

    uint8_t received[kResponseAreaSize];
    DWORD receivedLength = sizeof received;
    const LONG status =
        SCardTransmit(card, SCARD_PCI_T1, command, static_cast<DWORD>(length), nullptr, received, &receivedLength);
    // The command may hold a password.
    explicit_bzero(command, sizeof command);
    if (status != SCARD_S_SUCCESS) {
        result = CRD_PCSC_FAILED("SCardTransmit", status, error);
    } else if (receivedLength < 2) {
        // No status word: the exchange failed.
        CRD_TRACE_ERR("response too short");
        setError(error, VESK_ERR_SYSTEM, VESKStatusDetail(SCARD_F_COMM_ERROR));
        result = VESK_ERR_SYSTEM;
    } else {
        const uint32_t dataCount = static_cast<uint32_t>(receivedLength - 2);
        if (dataCount > 0)
            memcpy(response, received, dataCount);
        *expectedLength = dataCount;
        const uint16_t word = static_cast<uint16_t>(received[receivedLength - 2] << 8 | received[receivedLength - 1]);
        *statusWord = word;
        CRD_TRACE_DBG("Response:");
        CRD_TRACE_HEX(received, receivedLength);
        if (word != kStatusOK) {
            CRD_TRACE_ERRF("card app error: sw = 0x%04lx", static_cast<unsigned long>(word));
            setError(error, VESK_ERR_CARD_STATUS, word);
            result = VESK_ERR_CARD_STATUS;
        }
    }
    CRD_TRACE_EXIT("CardTransmit", result);
    return result;
}

}  // extern "C"
