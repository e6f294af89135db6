// The application's resident memory, in this process: after start, after one 1 MiB round trip
// through the script bridge, after 20 more, and after a toZip of a folder (the task on the
// background queue, as the application runs it).
//   tessaly_memory_bench <folder>
// Prints per step the resident size (VmRSS), its peak so far (VmHWM), and what the C library's
// allocator holds free for later (all arenas). Needs a display; run by bench/app/run-benchmarks.
#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "AppHarness.h"
#include "FileUrl.h"
#include "MemoryAllocator.h"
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

void report(const char* step)
{
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%-34s %8.1f %8.1f %8.1f\n", step, statusField("VmRSS") / 1024.0, statusField("VmHWM") / 1024.0,
                static_cast<double>(heap.fordblks) / (1024.0 * 1024.0));
    std::fflush(stdout);
}

std::string literal(const std::string& text)
{
    return shell::toScriptLiteral(shell::Value(text));
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much.
    platform::configureMemoryAllocator();
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessaly_memory_bench <folder>\n");
        return 2;
    }
    try {
        const fs::path folder = fs::absolute(argv[1]);
        std::string archivesTemplate = (fs::temp_directory_path() / "tessaly-memory-bench.XXXXXX").string();
        if (!mkdtemp(archivesTemplate.data()))
            throw std::runtime_error("no temporary folder");
        const fs::path archives = archivesTemplate;
        std::printf("%-34s %8s %8s %8s\n", "(MB)", "VmRSS", "VmHWM", "free");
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
    } catch (const std::exception& error) {
        std::fprintf(stderr, "memory benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
