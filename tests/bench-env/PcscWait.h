// Waiting on real PC/SC state: the daemon's socket, and a reader's card.
#pragma once

#include <chrono>
#include <string>

#include "Process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kDaemonSocket = "/run/pcscd/pcscd.comm";

// Watches the daemon's folder; made before the daemon starts so that no event is missed.
class DaemonSocketWatch {
public:
    DaemonSocketWatch();
    ~DaemonSocketWatch();
    DaemonSocketWatch(const DaemonSocketWatch&) = delete;
    DaemonSocketWatch& operator=(const DaemonSocketWatch&) = delete;

    // Returns when the daemon accepts clients; throws BenchError when it ends first (the text
    // quotes the end of logPath) or the deadline passes.
    void waitReady(const ProcessId& daemon, const std::string& logPath, Clock::time_point deadline);

private:
    int inotify_ = -1;
};

// Returns when `reader` reports a usable card (present) or no card (absent). When `watched` ends
// before that (the simulator that should bring the card), throws BenchError quoting logPath.
void waitForCard(const std::string& reader, bool present, const ProcessId* watched, const std::string& logPath,
                 Clock::time_point deadline);

// The end of a log file, for error messages.
std::string logTail(const std::string& path);

}  // namespace bench
