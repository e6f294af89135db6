// Link-time stand-in for the PC/SC client library inside the fuzz binary: one reader with a card
// whose every answer comes from the fuzz input.
#include "CardAnswers.h"

#include <PCSC/winscard.h>

#include <cstring>

namespace {

// The unread rest of the fuzz input. It is not copied, so the input must stay valid while the card
// is used.
const uint8_t* gNext = nullptr;
size_t gLeft = 0;

}  // namespace

void cardAnswersBegin(const uint8_t* data, size_t size)
{
    gNext = data;
    gLeft = size;
}

const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};

extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext)
{
    *phContext = 1;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT)
{
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD)
{
    return SCARD_E_NO_READERS_AVAILABLE;
}

LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD)
{
    return SCARD_E_NO_READERS_AVAILABLE;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol)
{
    *phCard = 1;
    *pdwActiveProtocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD)
{
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE pbRecvBuffer,
                   LPDWORD pcbRecvLength)
{
    // Each other answer consumes at least its length octet, so a finite input always ends here,
    // and a caller that loops until a failure stops.
    if (gLeft == 0)
        return SCARD_W_REMOVED_CARD;
    const uint8_t mark = *gNext++;
    --gLeft;
    if (mark == 0xFF)
        return SCARD_E_NOT_TRANSACTED;
    size_t length = mark;
    if (mark == 0xFE) {
        // Drops the odd octet, so that later transmissions also find the card gone.
        if (gLeft < 2) {
            gLeft = 0;
            return SCARD_W_REMOVED_CARD;
        }
        // The octets FE 01 02 announce 258 octets. This form is also the only way to express 254
        // or 255, whose single-octet values are taken as marks.
        length = static_cast<size_t>(gNext[0]) << 8 | gNext[1];
        gNext += 2;
        gLeft -= 2;
    }
    // An announced length of 10 with 4 octets left gives an answer of 4 octets.
    if (length > gLeft)
        length = gLeft;
    // As the real library: an answer larger than the buffer is refused, not cut.
    if (length > *pcbRecvLength) {
        // The refused answer is consumed as well, so the next transmission starts at a length
        // octet and not inside this answer.
        gNext += length;
        gLeft -= length;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    memcpy(pbRecvBuffer, gNext, length);
    *pcbRecvLength = static_cast<DWORD>(length);
    gNext += length;
    gLeft -= length;
    return SCARD_S_SUCCESS;
}

}  // extern "C"
