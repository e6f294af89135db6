#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BenchError.h"

namespace bench {
namespace {

struct ProcStat {
    char state = 0;
    unsigned long long startTime = 0;
    std::string name;
};

std::optional<ProcStat> readStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // The name stands in parentheses and may hold blanks; the fields after it are plain.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcStat stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> stat.state;
    std::string skip;
    for (int field = 4; field < 22; ++field)
        rest >> skip;        // fields 4 to 21
    rest >> stat.startTime;  // field 22
    if (!rest)
        return std::nullopt;
    return stat;
}

bool readAll(int fd, void* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Direct system calls: this glibc's <sys/pidfd.h> does not declare them for C++.
int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void pidfdSignal(int fd, int signal)
{
    ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
}

// Collects an ended child of this process; another process's ended child is left to its parent
// (or to init, once the test that started it has ended).
void reap(pid_t pid)
{
    while (::waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
}

// Async-signal-safe: for the child between fork and exec.
void writeDecimal(char* out, pid_t value)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ProcessId spawnDetached(const std::vector<std::string>& argv, const std::string& logPath, int listeningSocket,
                        const std::vector<std::string>& variables)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The environment, with socket activation's variables of our own; LISTEN_PID's digits are
    // written in the child, which alone knows its PID.
    std::string listenFds = "LISTEN_FDS=1";
    std::string listenPid = "LISTEN_PID=" + std::string(20, '\0');
    auto replaced = [&variables](const char* entry) {
        for (const std::string& variable : variables) {
            const std::size_t nameEnd = variable.find('=') + 1;
            if (std::strncmp(entry, variable.c_str(), nameEnd) == 0)
                return true;
        }
        return std::strncmp(entry, "LISTEN_", 7) == 0;
    };
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!replaced(*entry))
            environment.push_back(*entry);
    }
    for (const std::string& variable : variables)
        environment.push_back(const_cast<char*>(variable.c_str()));
    if (listeningSocket >= 0) {
        environment.push_back(listenFds.data());
        environment.push_back(listenPid.data());
    }
    environment.push_back(nullptr);

    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int execPipe[2] = {-1, -1};
    if (log < 0 || null < 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        for (int* fd : {&log, &null, &execPipe[0], &execPipe[1]})
            closeFd(*fd);
        throw BenchError("cannot prepare to start " + argv[0] + ": " + std::strerror(saved));
    }

    // Only async-signal-safe calls between fork and exec: the caller may have threads.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(null, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        int firstClosed = 3;
        if (listeningSocket >= 0) {
            if (listeningSocket == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(listeningSocket, 3);
            writeDecimal(listenPid.data() + sizeof "LISTEN_PID=" - 1, ::getpid());
            firstClosed = 4;
        }
        // Nothing else of the starter's may stay open in the daemon (a test's output pipe would
        // keep ctest waiting for the daemon).
        ::close_range(firstClosed, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(args[0], args.data(), environment.data());
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(execPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    closeFd(log);
    closeFd(null);
    closeFd(execPipe[1]);
    if (pid < 0) {
        closeFd(execPipe[0]);
        throw BenchError("cannot fork to start " + argv[0] + ": " + std::strerror(forkError));
    }
    int execError = 0;
    const bool execFailed = readAll(execPipe[0], &execError, sizeof execError);  // EOF: exec worked
    closeFd(execPipe[0]);
    if (execFailed) {
        reap(pid);
        throw BenchError("cannot run " + argv[0] + ": " + std::strerror(execError));
    }
    auto stat = readStat(pid);
    if (!stat)
        throw BenchError(argv[0] + " ended at once; see " + logPath);
    return {pid, stat->startTime};
}

bool isRunning(const ProcessId& process)
{
    if (process.pid <= 0)
        return false;
    auto stat = readStat(process.pid);
    return stat && stat->state != 'Z' && stat->startTime == process.startTime;
}

int openProcessFd(const ProcessId& process)
{
    if (process.pid <= 0)
        return -1;
    int fd = pidfdOpen(process.pid);
    if (fd < 0)
        return -1;
    // Checked after opening: from here on the handle cannot come to mean another process.
    if (!isRunning(process)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void stopProcess(const ProcessId& process, std::chrono::milliseconds grace)
{
    int fd = openProcessFd(process);
    if (fd < 0)
        return;
    auto waitEnd = [fd](std::chrono::milliseconds limit) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        while ((ready = ::poll(&entry, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        return ready > 0;
    };
    pidfdSignal(fd, SIGTERM);
    if (!waitEnd(grace)) {
        pidfdSignal(fd, SIGKILL);
        waitEnd(std::chrono::milliseconds(10000));
    }
    ::close(fd);
    reap(process.pid);
}

}  // namespace bench
