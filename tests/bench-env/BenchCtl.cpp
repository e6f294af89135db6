// bench-ctl: the bench from the command line (the CTest fixture, bench-up and bench-down).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Bench.h"

int main(int argc, char** argv)
{
    const char* command = argc == 2 ? argv[1] : "";
    // This process talks to the bench's daemon whatever its caller's environment names.
    ::setenv("PCSCLITE_CSOCK_NAME", bench::daemonSocket().c_str(), 1);
    try {
        if (std::strcmp(command, "up") == 0) {
            bench::restoreDefault();
            std::printf("bench-ctl: bench up in %s, card in reader '%s'; its clients need PCSCLITE_CSOCK_NAME=%s\n",
                        bench::benchDir().c_str(), bench::readerName().c_str(), bench::daemonSocket().c_str());
            return 0;
        }
        if (std::strcmp(command, "down") == 0) {
            bench::stopDaemon();
            std::printf("bench-ctl: bench down in %s\n", bench::benchDir().c_str());
            return 0;
        }
        if (std::strcmp(command, "socket") == 0) {
            std::printf("%s\n", bench::daemonSocket().c_str());
            return 0;
        }
    } catch (const bench::BenchError& error) {
        std::fprintf(stderr, "bench-ctl %s: %s\n", command, error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench-ctl up|down|socket\n");
    return 2;
}
