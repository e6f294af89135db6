// The script bridge's round trip in the application, in this process: from tessaly.exec() in the
// start page to the settled promise, with a byte buffer that travels to a plugin and back (an echo),
// timed in the page by round-trips.js as the bare host times its own.
//   tessaly_bridge_bench [--seconds S] [--allocator NAME] [SIZE...]
//     (default 2 s; 16 and 1048576 bytes; the allocator setting: see AllocatorChoice.h)
// Prints one line per size: bytes, milliseconds per call, calls, and per call the minor page faults
// and the processor milliseconds of this process (all its threads). Needs a display;
// bench/app/run-benchmarks runs it beside the bare host.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocatorChoice.h"
#include "AppHarness.h"

namespace {

using namespace std::chrono_literals;

// Before each measurement, as the bare host does.
constexpr double kWarmUpSeconds = 0.5;

// What this process (all its threads) has used so far: minor page faults and processor time.
struct Usage {
    long faults;
    double milliseconds;
};

Usage usage()
{
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return {now.ru_minflt, static_cast<double>(now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1e3
                               + static_cast<double>(now.ru_utime.tv_usec + now.ru_stime.tv_usec) / 1e3};
}

std::string fileText(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(std::string("cannot read ") + path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// "<calls> <milliseconds>" from round-trips.js, as the page's JSON text.
std::string roundTrips(apptest::AppHarness& app, long size, double seconds)
{
    const std::string body = "return await roundTrips.run(b => tessaly.exec('Test', 'echoBytes', [b]), "
                             + std::to_string(size) + ", " + std::to_string(seconds) + ");";
    return app.runScript(body, std::chrono::milliseconds(static_cast<long>(seconds * 1000)) + 60s);
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much or starts a thread.
    std::string allocator = "application";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--allocator") == 0)
            allocator = argv[i + 1];
    double seconds = 2.0;
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--allocator") == 0 && i + 1 < argc) {
            ++i;
        } else if (const long size = std::atol(argv[i]); size >= 0 && argv[i][0] != '-') {
            sizes.push_back(size);
        } else {
            std::fprintf(stderr, "usage: tessaly_bridge_bench [--seconds S] [--allocator NAME] [SIZE...]\n");
            return 2;
        }
    }
    if (!bench::applyAllocatorChoice(allocator)) {
        std::fprintf(stderr, "tessaly_bridge_bench: no allocator setting named %s\n", allocator.c_str());
        return 2;
    }
    if (sizes.empty())
        sizes = {16, 1L << 20};
    try {
        apptest::AppHarness& app = apptest::AppHarness::instance();
        app.runScript(fileText(ROUND_TRIPS_SCRIPT) + "\nreturn true;");
        for (const long size : sizes) {
            roundTrips(app, size, kWarmUpSeconds);
            const Usage before = usage();
            const std::string result = roundTrips(app, size, seconds);
            const Usage after = usage();
            long calls = 0;
            double milliseconds = 0;
            if (std::sscanf(result.c_str(), "\"%ld %lf\"", &calls, &milliseconds) != 2 || calls <= 0)
                throw std::runtime_error("unexpected result " + result);
            const auto perCall = [calls](double value) { return value / static_cast<double>(calls); };
            std::printf("%ld %.4f %ld %.1f %.4f\n", size, perCall(milliseconds), calls,
                        perCall(static_cast<double>(after.faults - before.faults)),
                        perCall(after.milliseconds - before.milliseconds));
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bridge benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
