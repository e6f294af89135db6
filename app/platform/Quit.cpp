/*
 * Keeps one process-wide record of quit handlers and temporary file paths, guarded by a mutex.
 * finishApplication empties the handler list, calls what it held and closes the queues. It then
 * returns to its caller or, when work outlasts the limit, unlinks the paths still recorded and
 * ends the process.
 */
#include "Quit.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Dispatch.h"
#include "SystemLog.h"

namespace platform {
namespace {

struct QuitState {
    std::mutex mutex;
    std::vector<std::pair<const void*, std::function<void()>>> handlers;
    std::set<std::string> temporaryFiles;
};

QuitState& state()
{
    static auto* quit = new QuitState();  // never destroyed: used after the wait, whatever still runs
    return *quit;
}

}  // namespace

void addQuitHandler(const void* owner, std::function<void()> handler)
{
    std::lock_guard lock(state().mutex);
    state().handlers.emplace_back(owner, std::move(handler));
}

void removeQuitHandlers(const void* owner)
{
    std::lock_guard lock(state().mutex);
    std::erase_if(state().handlers, [owner](const auto& entry) { return entry.first == owner; });
}

void trackTemporaryFile(const std::string& path)
{
    std::lock_guard lock(state().mutex);
    state().temporaryFiles.insert(path);
}

void untrackTemporaryFile(const std::string& path)
{
    std::lock_guard lock(state().mutex);
    state().temporaryFiles.erase(path);
}

int finishApplication(int status, std::chrono::milliseconds limit)
{
    std::vector<std::pair<const void*, std::function<void()>>> handlers;
    {
        std::lock_guard lock(state().mutex);
        // Taken out under the lock but called without it, so a handler may itself add or remove
        // handlers without deadlock. Removal has to come before this swap to have an effect, and a
        // handler added after it is not run by this call.
        handlers.swap(state().handlers);
    }
    for (const auto& [owner, handler] : handlers) {
        try {
            handler();
        } catch (const std::exception& exception) {
            log(std::string("ERROR: a quit handler raised ") + exception.what());
        } catch (...) {
            log("ERROR: a quit handler raised an unknown exception");
        }
    }
    stopTakingWork();
    if (waitForRunningWork(limit))
        return status;

    log("background work still running at quit: ending the process");
    {
        std::lock_guard lock(state().mutex);
        for (const std::string& path : state().temporaryFiles)
            ::unlink(path.c_str());
    }
    // _exit does not flush stdio buffers, so output still held in them would be lost.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace platform
