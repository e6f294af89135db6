// The quit rule. When the application loop has ended, the process does not simply return from
// main: background work may still run (a card operation, a server stopping, a file being written)
// and static destructors (the system log's among them) would run under it. Instead:
//   1. the quit handlers run, on the main thread, in the order they were added;
//   2. no queue takes new work any more (tasks handed to the pool or a serial queue are dropped);
//      what they took before still runs;
//   3. the process waits at most kQuitWorkLimit for the tasks taken before (queued or running);
//   4. if all have ended, the process returns normally (static destructors run);
//      if some still run, the tracked temporary files are removed and the process ends at once
//      with its exit status, without static destructors or exit handlers (_exit).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace platform {

inline constexpr std::chrono::milliseconds kQuitWorkLimit{10'000};

// A handler that ends something of the owner's when the application quits (stops a server, lets a
// thread go). Any thread. Handlers run once, on the main thread, before the wait for running work;
// a handler may still hand work to a queue.
void addQuitHandler(const void* owner, std::function<void()> handler);
// Removes every handler of the owner; removing what was never added does nothing.
void removeQuitHandlers(const void* owner);

// A file that exists only while some work runs: removed when the process ends early because work
// did not finish within the limit. Untrack it once it is kept or gone. Any thread.
void trackTemporaryFile(const std::string& path);
void untrackTemporaryFile(const std::string& path);

// The quit rule for the application's exit status, run on the main thread once the loop has ended.
// Returns the status when all work ended; otherwise does not return.
int finishApplication(int status, std::chrono::milliseconds limit = kQuitWorkLimit);

}  // namespace platform
