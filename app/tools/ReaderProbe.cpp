// Tells the run script whether a PC/SC reader is there: exit 0 and the readers' names, one a line,
// or exit 1 when the PC/SC service is down or has no reader.
#include <winscard.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return 1;
    DWORD length = 0;
    LONG rv = SCardListReaders(context, nullptr, nullptr, &length);
    std::vector<char> names(length ? length : 1);
    if (rv == SCARD_S_SUCCESS)
        rv = SCardListReaders(context, nullptr, names.data(), &length);
    SCardReleaseContext(context);
    if (rv != SCARD_S_SUCCESS || length <= 1)
        return 1;
    for (const char* name = names.data(); *name; name += std::char_traits<char>::length(name) + 1)
        std::puts(name);
    return 0;
}
