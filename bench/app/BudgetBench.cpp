// Calls whose arguments exceed the script bridge's budget, in the application in this process: how
// long until each is rejected, and how much each of the application's processes grew meanwhile (its
// peak resident size over what it held before the call). Each argument list is made before the
// clock starts. The call goes through the page script (tessaly.exec, "page") and, by hand, straight
// to the bridge's relay ("relay": a "tessaly-call" event at the window, as a page that does without
// the page script sends it). And the native side alone ("native", first, in a child process, before
// the application starts): the same lists as a posted message, decoded on a bare script engine.
//   tessaly_budget_bench [CASE...]      (default: every case; --list names them)
// Prints one line per case and way: the case, the way, the outcome, milliseconds, and the growth in
// MB of the application's own process (for "native", of the process that decodes) and of the one of
// its child processes that grew most (the web process), with that one's name. Needs a display;
// bench/app/run-benchmarks runs it.
#include <jsc/jsc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "AppHarness.h"
#include "ScriptBridge.h"

namespace {

using namespace std::chrono_literals;

struct Case {
    const char* name;
    const char* args;  // a script expression; nest(depth) is defined
};

constexpr Case kCases[] = {
    {"typed-array-1MiB", "[{bytes: new Uint8Array(1 << 20)}]"},
    {"typed-array-4MiB", "[{bytes: new Uint8Array(4 << 20)}]"},
    {"typed-array-16MiB", "[{bytes: new Uint8Array(16 << 20)}]"},
    {"list-1000001", "[new Array(1000001).fill(0)]"},
    {"nested-1000", "[nest(1000)]"},
    // A byte-buffer record with a field more, and (by hand at the relay only) arguments that are no list.
    {"record-and-4000001", "[{type: 'ArrayBuffer', data: '', more: new Array(4000001).fill(0)}]"},
    {"no-list-1000001", "({l: Array.from({length: 1000001}, (_, i) => ({i}))})"},
};

constexpr char kNest[] =
    "var nest = function (depth) { let v = 'core'; for (let i = 0; i < depth; i++) v = {v: v}; return v; };";

// A field of /proc/<pid>/status, in kB; -1 when the process is gone.
long statusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

std::string processName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// This process and all its descendants (the web, network and sandbox processes).
std::vector<pid_t> applicationProcesses()
{
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> processes{getpid()};
    for (size_t i = 0; i < processes.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == processes[i])
                processes.push_back(pid);
    return processes;
}

// The peak resident size of each process, counted afresh from its size now.
class Growth {
public:
    Growth()
    {
        for (const pid_t pid : applicationProcesses()) {
            std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
            base_[pid] = statusField(pid, "VmRSS");
        }
    }
    // MB this process grew at its peak; the child process that grew most, and by how much.
    void report(double& self, double& other, std::string& otherName) const
    {
        self = other = 0;
        for (const auto& [pid, base] : base_) {
            const double grown = static_cast<double>(statusField(pid, "VmHWM") - base) / 1024.0;
            if (pid == getpid())
                self = grown;
            else if (grown >= other) {
                other = grown;
                otherName = processName(pid);
            }
        }
    }

private:
    std::map<pid_t, long> base_;
};

void print(const char* name, const char* way, const std::string& outcome, double milliseconds, const Growth& growth)
{
    double self = 0;
    double other = 0;
    std::string otherName = "-";
    growth.report(self, other, otherName);
    std::printf("%-18s %-7s %-9s %10.1f ms %8.1f MB %8.1f MB %s\n", name, way, outcome.c_str(), milliseconds, self,
                other, otherName.c_str());
    std::fflush(stdout);
}

// Through the page script or by hand to the relay: "<outcome> <milliseconds>".
std::string callInThePage(apptest::AppHarness& app, const char* way)
{
    const std::string call =
        std::strcmp(way, "page") == 0
            ? "const outcome = await tessaly.exec('Test', 'echoArguments', benchArgs)"
              ".then(() => 'answered', (e) => typeof e === 'string' ? 'rejected' : 'failed');"
            : "const outcome = await new Promise((resolve) => {"
              "  const id = 'budget bench ' + Math.random();"
              "  addEventListener('tessaly-answer', (e) => e.detail.callbackId === id"
              "    && resolve(e.detail.status === 1 ? 'answered' : 'rejected'));"
              "  const taken = !dispatchEvent(new CustomEvent('tessaly-call', {cancelable: true,"
              "    detail: {callbackId: id, service: 'Test', action: 'echoArguments', args: benchArgs}}));"
              "  if (!taken) resolve('not taken');"
              "});";
    return app.runScript(
        "const started = performance.now();" + call + "return outcome + ' ' + (performance.now() - started);", 900s);
}

void runInThePage(apptest::AppHarness& app, const Case& c, const char* way)
{
    app.runScript(std::string(kNest) + "window.benchArgs = " + c.args + "; return null;");
    const Growth growth;
    const std::string result = callInThePage(app, way);
    char outcome[32] = "";
    double milliseconds = 0;
    if (std::sscanf(result.c_str(), "\"%31s %lf\"", outcome, &milliseconds) != 2)
        throw std::runtime_error("unexpected result " + result);
    print(c.name, way, outcome, milliseconds, growth);
    app.runScript("window.benchArgs = null; return null;");
}

void runNative(const Case& c)
{
    JSCContext* context = jsc_context_new();
    g_object_unref(jsc_context_evaluate(context, kNest, -1));
    const std::string message = std::string("({document: '0123abcd', call: {callbackId: 'c', service: 'Test',"
                                            " action: 'echoArguments', args: ")
                                + c.args + "}})";
    JSCValue* value = jsc_context_evaluate(context, message.c_str(), -1);
    const Growth growth;
    const auto started = std::chrono::steady_clock::now();
    const shell::ScriptBridge::Message decoded = shell::ScriptBridge::decode(value, 1);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    print(c.name, "native", decoded.command ? "answered" : "rejected", elapsed.count(), growth);
    g_object_unref(value);
    g_object_unref(context);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const Case*> cases;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Case& c : kCases)
                std::printf("%s\n", c.name);
            return 0;
        }
        const Case* found = nullptr;
        for (const Case& c : kCases)
            if (std::strcmp(argv[i], c.name) == 0)
                found = &c;
        if (!found) {
            std::fprintf(stderr, "usage: tessaly_budget_bench [--list | CASE...]\n");
            return 2;
        }
        cases.push_back(found);
    }
    if (cases.empty())
        for (const Case& c : kCases)
            cases.push_back(&c);
    try {
        std::printf("%-18s %-7s %-9s %13s %11s %11s\n", "case", "way", "outcome", "time", "this process",
                    "child (max)");
        // In a process of its own, before the application starts: nothing that the application's
        // start and calls left free in the allocator hides its growth, and its script engine is not
        // the one the application's web view starts.
        std::fflush(stdout);
        const pid_t native = fork();
        if (native == 0) {
            for (const Case* c : cases)
                runNative(*c);
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        if (native < 0 || waitpid(native, &status, 0) != native || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("the native part failed");
        apptest::AppHarness& app = apptest::AppHarness::instance();
        // The first calls set up what every later call uses.
        for (int i = 0; i < 3; ++i)
            app.runScript("await tessaly.exec('Test', 'echoArguments', [[1], {k: 1}]); return null;");
        for (const Case* c : cases)
            for (const char* way : {"page", "relay"})
                runInThePage(app, *c, way);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "budget benchmark: %s\n", error.what());
        return 1;
    }
    return 0;
}
