#include "DaemonSocket.h"

#include <PCSC/winscard.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "BenchError.h"
#include "PcscWait.h"

namespace bench {
namespace {

sockaddr_un addressOf(const std::string& socketPath)
{
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path)
        throw BenchError("the daemon's socket path is too long for a Unix socket: " + socketPath);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    return address;
}

bool someoneAnswers(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return answers;
}

int listenOn(const std::string& socketPath)
{
    const sockaddr_un address = addressOf(socketPath);
    const std::string folder = std::filesystem::path(socketPath).parent_path().string();
    std::filesystem::create_directories(folder);
    // Only the user may reach the daemon, and with it the card.
    if (::chmod(folder.c_str(), 0700) != 0)
        throw BenchError("cannot make " + folder + " private: " + std::strerror(errno));
    if (someoneAnswers(address))
        throw BenchError("a pcscd that this bench did not start serves " + socketPath + ": stop it first");
    ::unlink(socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        const int saved = errno;
        if (fd >= 0)
            ::close(fd);
        throw BenchError("cannot listen on " + socketPath + ": " + std::strerror(saved));
    }
    return fd;
}

}  // namespace

ProcessId spawnDaemonOn(const std::string& socketPath, const std::string& configDir, const std::string& logPath)
{
    const int listening = listenOn(socketPath);
    try {
        // The driver's card ports on loopback only (LoopbackBind.c), and nothing else the caller
        // may preload.
        const ProcessId daemon = spawnDetached({BENCH_PCSCD, "-f", "-c", configDir}, logPath, listening,
                                               {"LD_PRELOAD=" BENCH_LOOPBACK_BIND});
        // The daemon holds the socket alone: once it ends, clients find no service.
        ::close(listening);
        return daemon;
    } catch (...) {
        ::close(listening);
        throw;
    }
}

void waitForDaemon(const ProcessId& daemon, const std::string& logPath)
{
    // A client waits in the socket's queue until the daemon has read its reader configuration
    // and serves; when the daemon ends first, the queued connection is dropped.
    SCARDCONTEXT context = 0;
    const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv == SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        return;
    }
    if (!isRunning(daemon))
        throw BenchError("pcscd ended before it accepted clients" + logTail(logPath));
    throw BenchError("pcscd does not answer: " + hexStatus(rv) + logTail(logPath));
}

}  // namespace bench
