// The card actions on the card bench: one Sign, and one SignMultiple of ten texts, each from the
// page script's call to its answer, with the number of APDUs each sends to the card beside the
// fewest that the call order of the card session allows (see README.md). Needs a display and the
// machine's pcscd lock; run through bench/vesk/run-card-actions-bench.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AppHarness.h"
#include "Bench.h"
#include "MemoryAllocator.h"
#include "PageCalls.h"

namespace {

// The fewest APDUs: see README.md for the count of each command.
constexpr double kFewestForSign = 7;
constexpr double kFewestPerFurtherText = 1;

std::string texts(int count)
{
    std::string list = "[";
    for (int i = 0; i < count; ++i)
        list += (i ? ", " : "") + vesktest::literal("text " + std::to_string(i));
    return list + "]";
}

void measure(benchmark::State& state, const std::string& action, const std::string& arguments, double fewest)
{
    size_t apdus = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bench::clearApduLog();
        state.ResumeTiming();
        const vesktest::Answer answer = vesktest::callAction(action, arguments);
        state.PauseTiming();
        if (!answer.ok) {
            state.SkipWithError(("the card action failed: " + answer.payload).c_str());
            break;
        }
        apdus = bench::apduLog().size();
        state.ResumeTiming();
    }
    state.counters["apdus"] = static_cast<double>(apdus);
    state.counters["fewest_apdus"] = fewest;
}

void Sign(benchmark::State& state)
{
    measure(state, "Sign", "[cardActions.pin.good, \"text\"]", kFewestForSign);
}
BENCHMARK(Sign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void SignMultipleOfTen(benchmark::State& state)
{
    measure(state, "SignMultiple", "[cardActions.pin.good, " + texts(10) + "]",
            kFewestForSign + 9 * kFewestPerFurtherText);
}
BENCHMARK(SignMultipleOfTen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// With --apdus: the card traffic of one Sign and of one SignMultiple of two texts, for reading.
void printApdus()
{
    for (const auto& [action, arguments] :
         {std::pair<std::string, std::string>{"Sign", "[cardActions.pin.good, \"text\"]"},
          {"SignMultiple", "[cardActions.pin.good, " + texts(2) + "]"}}) {
        bench::clearApduLog();
        vesktest::callAction(action, arguments);
        std::printf("== %s\n", action.c_str());
        for (const std::string& apdu : bench::apduLog())
            std::printf("%s\n", apdu.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much.
    platform::configureMemoryAllocator();
    bool apdus = false;
    for (int i = 1; i < argc; ++i)
        apdus = apdus || std::strcmp(argv[i], "--apdus") == 0;
    benchmark::Initialize(&argc, argv);
    try {
        bench::restoreDefault();
        apptest::AppHarness::instance();
        // The first card operation of the process also starts the module's card library.
        vesktest::callAction("Sign", "[cardActions.pin.good, \"warm-up\"]");
        if (apdus) {
            printApdus();
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "card actions benchmark: %s\n", error.what());
        bench::stopDaemon();
        return 1;
    }
    bench::stopDaemon();
    benchmark::Shutdown();
    return 0;
}
