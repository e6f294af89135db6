// The application's resident memory, in this process: after start, after one 1 MiB round trip
// through the script bridge, after 20 more, after a toZip of a folder (the task on the background
// queue, as the application runs it), and after 8 tasks on the background queue that each use and
// free 20 MiB at once.
//   tessaly_memory_bench [--allocator application|unbounded|none] <folder>
// The allocator setting: see AllocatorChoice.h.
// Prints per step the resident size (VmRSS), its peak so far (VmHWM), what the C library's
// allocator holds free for later (all heaps), the number of heaps and of threads; and the threads
// by name at the end. Needs a display; run by bench/app/run-benchmarks.
#include <dirent.h>
#include <malloc.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AllocatorChoice.h"
#include "AppHarness.h"
#include "Dispatch.h"
#include "FileUrl.h"
#include "ScriptEncoding.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A field of /proc/self/status, in kB.
long statusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

// This process's threads by name (their count per name).
std::map<std::string, int> threadsByName()
{
    std::map<std::string, int> names;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    if (tasks)
        closedir(tasks);
    return names;
}

void report(const char* step)
{
    const struct mallinfo2 heap = mallinfo2();
    int threads = 0;
    for (const auto& [name, count] : threadsByName())
        threads += count;
    std::printf("%-34s %8.1f %8.1f %8.1f %6d %8d\n", step, statusField("VmRSS") / 1024.0, statusField("VmHWM") / 1024.0,
                static_cast<double>(heap.fordblks) / (1024.0 * 1024.0), platform::memoryHeaps(), threads);
    std::fflush(stdout);
}

// Tasks on the background queue that run at once (each waits for the others), each using and then
// freeing `megabytes` MiB in blocks of 1 MiB, every page written.
void useMemoryOnTheBackgroundQueue(int tasks, int megabytes)
{
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < tasks; ++i)
        platform::globalQueueAsync([&] {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return started == tasks; });
            lock.unlock();
            std::vector<char*> blocks;
            for (int m = 0; m < megabytes; ++m) {
                blocks.push_back(static_cast<char*>(std::malloc(1 << 20)));
                std::memset(blocks.back(), 1, 1 << 20);
            }
            for (char* block : blocks)
                std::free(block);
            lock.lock();
            ++finished;
            changed.notify_all();
        });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == tasks; });
}

std::string literal(const std::string& text)
{
    return shell::toScriptLiteral(shell::Value(text));
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much or starts a thread.
    const bool chosen = argc == 4 && std::strcmp(argv[1], "--allocator") == 0;
    const std::string allocator = chosen ? argv[2] : "application";
    if ((argc != 2 && !chosen) || !bench::applyAllocatorChoice(allocator)) {
        std::fprintf(stderr, "usage: tessaly_memory_bench [--allocator application|unbounded|none] <folder>\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[argc - 1]);
        std::string archivesTemplate = (fs::temp_directory_path() / "tessaly-memory-bench.XXXXXX").string();
        if (!mkdtemp(archivesTemplate.data()))
            throw std::runtime_error("no temporary folder");
        const fs::path archives = archivesTemplate;
        std::printf("allocator: %s\n%-34s %8s %8s %8s %6s %8s\n", allocator.c_str(), "(MB)", "VmRSS", "VmHWM", "free",
                    "heaps", "threads");
        apptest::AppHarness& app = apptest::AppHarness::instance();
        report("after start");
        const std::string roundTrip = "const bytes = new Uint8Array(1 << 20);"
                                      "const back = await tessaly.exec('Test', 'echoBytes', [bytes.buffer]);"
                                      "return back.byteLength;";
        app.runScript(roundTrip);
        report("after a 1 MiB round trip");
        for (int i = 0; i < 20; ++i)
            app.runScript(roundTrip);
        report("after 20 more");
        const std::string toZip = "return await tessaly.exec('QorAppZip', 'toZip', ["
                                  + literal(filesystem::fileUrlForPath(folder.parent_path())) + ", "
                                  + literal(folder.filename().string()) + ", "
                                  + literal(filesystem::fileUrlForPath(archives)) + ", '.', 'bench.zip', '']);";
        app.runScript(toZip, 600s);
        report("after toZip");
        fs::remove_all(archives);
        useMemoryOnTheBackgroundQueue(8, 20);
        report("after 8 tasks of 20 MiB at once");
        std::printf("threads:");
        for (const auto& [name, count] : threadsByName())
            std::printf(" %s %d;", name.c_str(), count);
        std::printf("\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
