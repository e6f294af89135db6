// The page server on port 8080 in a process of its own that has only a given number of descriptors
// free, for the test of what the server does once it has none left.
//   serve_with_spare_descriptors SPARE
// Prints "ready" once it listens, then serves (a request's headers may take a minute) until SIGTERM.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "LocalPageServer.h"

namespace {

std::set<int> openDescriptors()
{
    std::set<int> open;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return open;
    for (dirent* entry; (entry = readdir(directory));)
        if (entry->d_name[0] != '.')
            open.insert(std::atoi(entry->d_name));
    open.erase(dirfd(directory));
    closedir(directory);
    return open;
}

// The soft limit of open files such that exactly `spare` descriptor numbers are free below it.
bool leaveSpare(int spare)
{
    const std::set<int> open = openDescriptors();
    int limit = open.empty() ? 0 : *open.rbegin() + 1;
    int free = limit - static_cast<int>(open.size());
    // Free numbers beyond the spare ones are taken, for good: an open takes the lowest free one.
    for (; free > spare; --free)
        if (::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0)
            return false;
    limit += std::max(0, spare - free);
    rlimit limits{};
    getrlimit(RLIMIT_NOFILE, &limits);
    limits.rlim_cur = static_cast<rlim_t>(limit);
    return setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SPARE\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the server's thread starts

    localpage::LocalPageServer server("spare", {std::chrono::minutes(1), 32});
    if (!server.listen(8080) || !leaveSpare(std::atoi(argv[1]))) {
        std::fprintf(stderr, "cannot serve on port 8080 with %s spare descriptors\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
