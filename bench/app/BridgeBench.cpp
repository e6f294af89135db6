// The script bridge's round trip, measured in the page: from tessaly.exec() to the promise's
// answer, with a byte buffer that travels to the plugin and back (an echo).
#include <benchmark/benchmark.h>

#include <string>

#include "AppHarness.h"

namespace {

// Each iteration is one batch of calls; the time reported is the mean of one call.
void BM_BridgeRoundTrip(benchmark::State& state)
{
    apptest::AppHarness& app = apptest::AppHarness::instance();
    const auto size = static_cast<size_t>(state.range(0));
    const int batch = size >= (1u << 20) ? 4 : 100;
    app.runScript("window.benchBytes = new Uint8Array(" + std::to_string(size)
                  + ").map((_, i) => i & 0xff); return true;");
    const std::string script = R"(
        const started = performance.now();
        for (let i = 0; i < )" + std::to_string(batch)
                               + R"(; i++) {
          const back = await tessaly.exec('Test', 'echoBytes', [benchBytes.buffer]);
          if (back.byteLength !== benchBytes.length) throw new Error('short answer');
        }
        return performance.now() - started;)";
    for (auto _ : state) {
        const double milliseconds = std::stod(app.runScript(script));
        state.SetIterationTime(milliseconds / 1000.0 / batch);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size) * 2);
}
BENCHMARK(BM_BridgeRoundTrip)->Arg(16)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
