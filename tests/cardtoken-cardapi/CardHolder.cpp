// Another application holding the card: connects to the first reader in the mode named by its
// argument ("shared" or "exclusive"), writes "held" on a line of its own, and keeps the
// connection until its standard input closes. Exits 1 when it cannot hold the card.
#include <PCSC/winscard.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2 || (strcmp(argv[1], "shared") != 0 && strcmp(argv[1], "exclusive") != 0)) {
        fprintf(stderr, "usage: card_holder shared|exclusive\n");
        return 2;
    }
    const DWORD mode = strcmp(argv[1], "shared") == 0 ? SCARD_SHARE_SHARED : SCARD_SHARE_EXCLUSIVE;
    SCARDCONTEXT context = 0;
    char readers[4096];
    DWORD size = sizeof readers;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (status == SCARD_S_SUCCESS)
        status = SCardListReaders(context, nullptr, readers, &size);
    if (status == SCARD_S_SUCCESS)
        status = SCardConnect(context, readers, mode, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (status != SCARD_S_SUCCESS) {
        fprintf(stderr, "card_holder: %s\n", pcsc_stringify_error(status));
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}
