/*
 * Starts, stops and resets the daemon and card simulator processes that the tests talk to. A call
 * that changes them loads the recorded state from bench.state, acts on it, saves it and then waits
 * for the daemon or reader to show the result. Because the record is a file, a later test process
 * can take over what an earlier one left running. The daemon comes up before the card and goes
 * down after it, as the simulator connects to a port the daemon binds. Saving comes before
 * waiting, so a process that never gets ready is still known to the next call.
 */
#include "Bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "BenchState.h"
#include "DaemonSocket.h"
#include "PcscWait.h"
#include "Process.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

// Generous: a loaded machine or a sanitizer build is slow, and a wait ends as soon as the state
// is reached.
constexpr auto kTimeout = 60s;
constexpr auto kGrace = 10000ms;
// The same number stands in startDaemon's reader configuration as 0x8C7B (0x8C7B = 35963), so the
// two must change together.
constexpr int kVpcdPort = 35963;  // the first reader's; the second listens on the next

std::string path(const char* name)
{
    return benchDir() + "/" + name;
}
// Counted from the moment of the call, so each wait gets the full time instead of a share of one
// budget.
Clock::time_point deadline()
{
    return Clock::now() + kTimeout;
}

// The client library reads the daemon's socket from the environment once, at its first call.
void requireDaemonSocketInEnvironment()
{
    const char* named = std::getenv("PCSCLITE_CSOCK_NAME");
    // A plain comparison of text: another spelling of the same path does not pass.
    if (named != nullptr && daemonSocket() == named)
        return;
    // Takes the bench folder's parent for the build tree: /b/build/bench gives /b/build.
    const std::string build = std::filesystem::path(benchDir()).parent_path().string();
    throw BenchError("the card bench is not up for this process (PCSCLITE_CSOCK_NAME is not " + daemonSocket()
                     + "): run it through ctest (ctest --test-dir " + build
                     + " -R <test>), or bring the bench up with tests/bench-env/bench-up " + build
                     + " and run it with PCSCLITE_CSOCK_NAME=" + daemonSocket());
}

// The environment is checked before anything is read or started, so a process that would talk to
// the wrong daemon stops here.
BenchState loadState()
{
    requireDaemonSocketInEnvironment();
    std::filesystem::create_directories(benchDir());
    return BenchState::load(path("bench.state"));
}
void saveState(const BenchState& state)
{
    state.save(path("bench.state"));
}

void writeFile(const std::string& file, const std::string& content)
{
    // A failed open leaves the stream in its failed state, so the test after the write reports
    // that as well.
    std::ofstream out(file, std::ios::trunc);
    out << content;
    if (!out)
        throw BenchError("cannot write " + file);
}

// The simulator's control socket, in the bench folder unless that path is too long for a Unix
// socket address; then under /tmp, named after the folder.
std::string controlSocket()
{
    const std::string inFolder = path("cardsim.sock");
    // Strictly smaller, to leave room for the terminating zero that resetCardInPlace copies along.
    if (inFolder.size() < sizeof(sockaddr_un{}.sun_path))
        return inFolder;
    return "/tmp/tessaly-cardsim-" + std::to_string(std::hash<std::string>{}(benchDir())) + ".sock";
}

std::string firstReader(const std::string& friendlyName)
{
    return friendlyName + " 00 00";
}

// A daemon started without readers has no friendly name and gives false here even while it runs.
bool daemonWithReaders(const BenchState& state)
{
    return state.daemon && state.friendlyName && isRunning(*state.daemon);
}

void stopCard(BenchState& state, bool waitUntilAbsent)
{
    if (state.card) {
        stopProcess(*state.card, kGrace);
        state.card.reset();
        saveState(state);
    }
    // Without readers nothing could ever report the card as absent, so the wait is skipped. It
    // does take place when no card was on record.
    if (waitUntilAbsent && daemonWithReaders(state))
        waitForCard(firstReader(*state.friendlyName), false, nullptr, path("pcscd.log"), deadline());
}

void stopDaemonProcess(BenchState& state)
{
    // The simulator first: its connection would otherwise end with the daemon and the port could
    // stay taken after a close from the daemon's side.
    stopCard(state, false);
    if (state.daemon) {
        stopProcess(*state.daemon, kGrace);
        state.daemon.reset();
        state.friendlyName.reset();
        saveState(state);
    }
}

// The vpcd driver takes down its daemon when one of its ports is taken; the ports are the one
// thing the bench still shares with the machine. Checked as the daemon binds them: on loopback
// (LoopbackBind.c), reusing an address left in TIME_WAIT.
void requireFreePort(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw BenchError(std::string("cannot check the card port: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Kept before close, which may overwrite errno.
    const int saved = errno;
    ::close(fd);
    if (!free)
        throw BenchError("the card port " + std::to_string(port) + " is taken (" + std::strerror(saved)
                         + "): another card bench runs, or a pcscd with a vpcd reader configuration (an earlier"
                           " set-up's /etc/reader.conf.d/vpcd, see README.md)");
}

// Without a name, the daemon gets an empty configuration folder and so no readers. The old daemon
// is stopped first; if a later check throws, the bench stays down until the next start.
void startDaemon(BenchState& state, const std::optional<std::string>& friendlyName)
{
    stopDaemonProcess(state);
    const std::string configDir = path(friendlyName ? "readers.d" : "no-readers.d");
    // Emptied on each start, so no reader file of an earlier run is picked up.
    std::filesystem::remove_all(configDir);
    std::filesystem::create_directories(configDir);
    if (friendlyName) {
        // The name is written between quotes on one line, where a quote or line break would end it
        // early.
        if (friendlyName->find_first_of("\"\n") != std::string::npos || friendlyName->empty())
            throw BenchError("unusable reader name '" + *friendlyName + "'");
        writeFile(configDir + "/vpcd", "FRIENDLYNAME \"" + *friendlyName
                                           + "\"\n"
                                             "DEVICENAME /dev/null:0x8C7B\n"
                                             "LIBPATH " BENCH_VPCD_DRIVER "\n"
                                             "CHANNELID 0x8C7B\n");
        // These checks must follow the stop above, or the bench's own daemon would make its ports
        // look taken. There are two, one for each reader: 35963 and 35964.
        requireFreePort(kVpcdPort);
        requireFreePort(kVpcdPort + 1);
    }
    const ProcessId daemon = spawnDaemonOn(daemonSocket(), configDir, path("pcscd.log"));
    state.daemon = daemon;
    state.friendlyName = friendlyName;
    saveState(state);
    waitForDaemon(daemon, path("pcscd.log"));
}

// settings null: the card of the last start again.
void startCard(BenchState& state, const CardSettings* settings)
{
    if (!daemonWithReaders(state))
        throw BenchError("pcscd with the bench's readers does not run: restoreDefault() or restartDaemon() first");
    // Waits until the old card is gone; otherwise the wait for the new card could be met by the
    // old one.
    stopCard(state, true);
    if (settings != nullptr) {
        std::string config;
        for (const auto& [key, value] : *settings) {
            // The file holds one setting per line, such as "sig.tries = 2", so a line break would
            // start another setting.
            if ((key + value).find('\n') != std::string::npos)
                throw BenchError("a card setting holds a line break: " + key);
            config += key + " = " + value + "\n";
        }
        writeFile(path("card.conf"), config);
        // Only an empty list counts as the default card. With null settings neither the file nor
        // this flag changes, so a card put back stays what it was.
        state.defaultCard = settings->empty();
    }
    const ProcessId card = spawnDetached({BENCH_CARDSIM, "--config", path("card.conf"), "--log", path("apdu.log"),
                                          "--control", controlSocket(), "--port", std::to_string(kVpcdPort)},
                                         path("cardsim.log"));
    state.card = card;
    saveState(state);
    waitForCard(firstReader(*state.friendlyName), true, &card, path("cardsim.log"), deadline());
}

// Asks the running simulator to return to its configured state; false when it cannot.
bool resetCardInPlace()
{
    const std::string socketPath = controlSocket();
    sockaddr_un address{};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    // MSG_NOSIGNAL turns a connection closed by the other side into a failed send instead of a
    // signal that ends the test process.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, "reset\n", 6, MSG_NOSIGNAL) == 6) {
        char buffer[16];
        ssize_t n;
        // Collects until the simulator closes the connection, or until a single receive fails or
        // waits ten seconds.
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer == "ok\n";
}

}  // namespace

std::string benchDir()
{
    // A variable that is set but empty counts as unset.
    const char* dir = std::getenv("TESSALY_BENCH_DIR");
    return dir != nullptr && *dir != '\0' ? dir : BENCH_DEFAULT_DIR;
}

std::string daemonSocket()
{
    return benchDir() + "/" BENCH_DAEMON_SOCKET_NAME;
}

std::string fixturePath(const std::string& name)
{
    return std::string(BENCH_FIXTURES_DIR) + "/" + name;
}

// Reads the recorded name afresh each time, so it follows a restart under another name, and falls
// back to the default name while no reader is configured.
std::string readerName()
{
    return firstReader(loadState().friendlyName.value_or(kDefaultFriendlyName));
}

std::string secondReaderName()
{
    return loadState().friendlyName.value_or(kDefaultFriendlyName) + " 00 01";
}

void restoreDefault()
{
    BenchState state = loadState();
    // The name is read only when daemonWithReaders has found one. startDaemon also takes the card
    // off the record, so after it the branch below starts a new one.
    if (!daemonWithReaders(state) || *state.friendlyName != kDefaultFriendlyName)
        startDaemon(state, std::string(kDefaultFriendlyName));
    // The reset comes last because it alone acts on the simulator; if it fails, the card is
    // restarted.
    if (state.card && isRunning(*state.card) && state.defaultCard && resetCardInPlace()) {
        const ProcessId card = *state.card;
        waitForCard(firstReader(kDefaultFriendlyName), true, &card, path("cardsim.log"), deadline());
    } else {
        const CardSettings none;
        startCard(state, &none);
    }
    // Last, so that commands logged while the card came up do not appear in the test's log.
    clearApduLog();
}

void restartCard(const CardSettings& settings)
{
    BenchState state = loadState();
    startCard(state, &settings);
}

void removeCard()
{
    BenchState state = loadState();
    stopCard(state, true);
}

void insertCard()
{
    BenchState state = loadState();
    startCard(state, nullptr);
}

void restartDaemon(const std::string& friendlyName, const CardSettings& settings)
{
    BenchState state = loadState();
    startDaemon(state, friendlyName);
    startCard(state, &settings);
}

void startDaemonWithoutReaders()
{
    BenchState state = loadState();
    startDaemon(state, std::nullopt);
}

void stopDaemon()
{
    BenchState state = loadState();
    stopDaemonProcess(state);
}

// A log that does not exist yet reads as empty.
std::vector<std::string> apduLog()
{
    std::ifstream in(path("apdu.log"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

void clearApduLog()
{
    std::filesystem::create_directories(benchDir());
    // Truncates the file in place instead of replacing it, so a simulator that has it open goes on
    // writing to the file apduLog reads.
    int fd = ::open(path("apdu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw BenchError("cannot clear " + path("apdu.log") + ": " + std::strerror(errno));
    ::close(fd);
}

}  // namespace bench
