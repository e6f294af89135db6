// The bench's own pcscd: it runs as the user who starts it, on a socket in the bench folder that
// it is handed by socket activation, beside any pcscd of the machine. Clients reach it through
// PCSCLITE_CSOCK_NAME.
#pragma once

#include <string>

#include "Process.h"

namespace bench {

// Binds socketPath (its folder made private to the user) and starts `pcscd -f -c configDir` on
// it. Throws BenchError when a daemon the caller did not stop still answers there.
ProcessId spawnDaemonOn(const std::string& socketPath, const std::string& configDir, const std::string& logPath);

// Returns once the daemon answers a client of this process; throws BenchError when it ends
// first or fails the client (quoting logPath).
void waitForDaemon(const ProcessId& daemon, const std::string& logPath);

}  // namespace bench
