// Waiting on real PC/SC state: a reader's card.
#pragma once

#include <chrono>
#include <string>

#include "Process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Returns when `reader` reports a usable card (present) or no card (absent). When `watched` ends
// before that (the simulator that should bring the card), throws BenchError quoting logPath.
void waitForCard(const std::string& reader, bool present, const ProcessId* watched, const std::string& logPath,
                 Clock::time_point deadline);

// The end of a log file, for error messages.
std::string logTail(const std::string& path);
// A PC/SC status as the headers write it ("0x8010001D").
std::string hexStatus(long rv);

}  // namespace bench
