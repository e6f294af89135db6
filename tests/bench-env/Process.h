// Processes of the bench: started detached, recognised by PID and start time, stopped by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessId {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // clock ticks after boot (/proc/PID/stat), tells a reused PID
};

// Starts argv[0] (an absolute path) in its own session, so that it outlives the test that
// started it; stdin from /dev/null, stdout and stderr appended to logPath, nothing else
// inherited. Given a listening socket, the process gets it by socket activation: as fd 3, with
// LISTEN_FDS=1 and LISTEN_PID naming it. `variables` ("NAME=value") replace the caller's of those
// names in its environment. Throws BenchError when it cannot be started.
ProcessId spawnDetached(const std::vector<std::string>& argv, const std::string& logPath, int listeningSocket = -1,
                        const std::vector<std::string>& variables = {});

// The process still runs (not a zombie) and is the one that was started.
bool isRunning(const ProcessId& process);

// A handle that becomes readable when the process ends; -1 when it already has ended or is not
// the one recorded. The caller closes it.
int openProcessFd(const ProcessId& process);

// SIGTERM, then SIGKILL when it has not ended within the grace time; returns when it has ended.
// Does nothing when the process is gone or the PID now belongs to another process.
void stopProcess(const ProcessId& process, std::chrono::milliseconds grace);

}  // namespace bench
