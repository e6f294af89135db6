// Serves a page file with the local page server until SIGINT or SIGTERM, for the benchmark script.
//   local_page_serve PORT FILE
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "LocalPageServer.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
        return 2;
    }
    // Blocked before the server's thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream page;
    page << file.rdbuf();
    localpage::LocalPageServer server(page.str());
    if (!server.listen(static_cast<uint16_t>(std::atoi(argv[1])))) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
