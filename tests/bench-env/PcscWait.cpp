/*
 * Waits for a reader to gain or lose its card, and formats PC/SC statuses and log endings for
 * error messages. The wait blocks in SCardGetStatusChange while an optional second thread watches
 * a process and cancels the call when that process ends.
 */
#include "PcscWait.h"

#include <PCSC/winscard.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "BenchError.h"

namespace bench {
namespace {

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0, since a negative count cast to DWORD would become a huge timeout.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string hexStatus(long rv)
{
    char text[16];
    // The cast keeps the low 32 bits, so a sign-extended 64-bit status still prints as eight
    // digits: -1 gives 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rv));
    return text;
}

std::string logTail(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        lines.push_back(line);
        // Keeps the last 12 lines: the 13th pushes out the first.
        if (lines.size() > 12)
            lines.erase(lines.begin());
    }
    std::string out = "\n--- end of " + path + " ---";
    for (const std::string& l : lines)
        out += "\n" + l;
    return out;
}

void waitForCard(const std::string& reader, bool present, const ProcessId* watched, const std::string& logPath,
                 Clock::time_point deadline)
{
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS)
        throw BenchError("PC/SC service not reachable: " + hexStatus(rv));

    // A watcher cancels the wait when the simulator ends, so a failed start shows at once.
    std::atomic<bool> watchedEnded = false;
    int stopFd = ::eventfd(0, EFD_CLOEXEC);
    int processFd = watched != nullptr ? openProcessFd(*watched) : -1;
    if (watched != nullptr && processFd < 0)
        watchedEnded = true;
    std::thread watcher;
    if (processFd >= 0) {
        watcher = std::thread([&] {
            pollfd fds[2] = {{processFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
            }
            if (fds[0].revents != 0) {
                // Set before the cancel, so the loop sees it when the cancelled call returns.
                watchedEnded = true;
                SCardCancel(context);
            }
        });
    }

    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // Makes the first call report the current state at once, so a card already there is noticed.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    std::string failure;
    bool reached = false;
    while (!reached && failure.empty() && !watchedEnded) {
        rv = SCardGetStatusChange(context, static_cast<DWORD>(remainingMs(deadline)), &state, 1);
        if (rv == SCARD_S_SUCCESS) {
            const DWORD now = state.dwEventState;
            // A mute card does not count as present, nor as absent, which needs SCARD_STATE_EMPTY.
            const bool hasCard = (now & SCARD_STATE_PRESENT) && !(now & SCARD_STATE_MUTE);
            reached = present ? hasCard : (now & SCARD_STATE_EMPTY) != 0;
            // Handed back as the known state, so the next call blocks until something changes
            // instead of returning immediately.
            state.dwCurrentState = now & ~SCARD_STATE_CHANGED;
        } else if (rv == SCARD_E_TIMEOUT) {
            failure = "reader '" + reader + "' did not report " + (present ? "a card" : "no card") + " in time";
        } else if (rv != SCARD_E_CANCELLED) {
            failure = "waiting for reader '" + reader + "' failed: " + hexStatus(rv);
        }
    }
    // The watcher polls without a timeout, so this write wakes it. It must be joined before the
    // descriptors it polls are closed and the context it may cancel is released.
    if (watcher.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd, &one, sizeof one);
        watcher.join();
    }
    if (processFd >= 0)
        ::close(processFd);
    ::close(stopFd);
    SCardReleaseContext(context);
    // Without a failure text, the loop can only have stopped unreached because watchedEnded was
    // set.
    if (!reached && failure.empty())
        failure = "the card simulator ended before the reader reported its card";
    if (!failure.empty())
        throw BenchError(failure + (logPath.empty() ? "" : logTail(logPath)));
}

}  // namespace bench
