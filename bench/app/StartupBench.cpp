// Start-up of the built application: from starting the process to its log line for the start
// page's load event. Each run is a fresh process on the same display and session bus.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

// Starts the application and reads its standard error until the start page has loaded.
double startUntilLoaded()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl(TESSALY_EXECUTABLE, TESSALY_EXECUTABLE, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    bool loaded = false;
    while (!loaded) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<size_t>(n));
        loaded = output.find("page loaded: ") != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    kill(child, SIGTERM);
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    if (!loaded)
        throw std::runtime_error("the application ended before its start page loaded:\n" + output);
    return seconds;
}

void BM_StartupToStartPageLoaded(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(startUntilLoaded());
}
BENCHMARK(BM_StartupToStartPageLoaded)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
