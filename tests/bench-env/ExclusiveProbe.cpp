// A second process for the sharing test: asks for the card exclusively and exits with
// 0 (connected), 3 (sharing violation) or 1 (anything else), printing the PC/SC status.
#include <PCSC/winscard.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv == SCARD_S_SUCCESS) {
        SCARDHANDLE card = 0;
        DWORD protocol = 0;
        rv = SCardConnect(context, argv[1], SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &card, &protocol);
        if (rv == SCARD_S_SUCCESS)
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    std::printf("0x%08lX\n", static_cast<unsigned long>(rv));
    if (rv == SCARD_S_SUCCESS)
        return 0;
    return rv == SCARD_E_SHARING_VIOLATION ? 3 : 1;
}
