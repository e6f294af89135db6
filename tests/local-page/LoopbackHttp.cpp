/*
 * Acts as an HTTP client of port 8080 on loopback and also looks at that port from the kernel's
 * side. Requests go one of two ways: fetch starts curl through run, while exchange connects a
 * plain socket, writes the bytes and passes the descriptor to readAnswer; both ways end in
 * parseAnswer. The functions that look at socket states start ss through run as well and split its
 * columns. PortHolder occupies the port itself and keeps its listening descriptors until it is
 * destroyed.
 */
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace localpagetest {
namespace {

// exitStatus stays apart from real exit codes, which are 0 to 255: -1 stands for a child that a
// signal ended.
struct Run {
    int exitStatus = -1;
    std::string out;
};

// Blocks until the child has ended. No shell is involved, so arguments such as "*" or "sport =
// :8080" reach the program whole and unexpanded. argv must hold at least the program's name, and a
// program that cannot be started throws.
Run run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The spawn call finds the end of the arguments by this null.
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // Fails when the child could not be run; a child that ran and exited with an error still
    // counts as success here and shows only in wait.
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &wait,
                      &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot run " + argv.front() + ": " + message);
    }
    Run result;
    result.out = out ? out : "";
    g_free(out);
    // wait is a wait status, not the exit code: on Linux an exit with 7 arrives as 1792 (7 << 8),
    // and WEXITSTATUS takes the 7 out again.
    result.exitStatus = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return result;
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values that a
    // plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The status line, headers and body of an answer as it came over the wire; false without a whole head.
bool parseAnswer(const std::string& raw, HttpAnswer& answer)
{
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream statusLine(line);
    std::string version;
    // Reads by whitespace, so "HTTP/1.1 200 OK" gives version "HTTP/1.1" and status 200, and the
    // '\r' left on the line does no harm.
    statusLine >> version >> answer.status;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t value = line.find_first_not_of(' ', colon + 1);
        answer.headers[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    answer.body = raw.substr(end + 4);
    return true;
}

}  // namespace

HttpAnswer fetch(const std::string& method, const std::string& url)
{
    // -i puts the head into the output, where parseAnswer looks for it; -s keeps the progress
    // meter away.
    std::vector<std::string> argv = {"curl", "--noproxy", "*", "--max-time", "10", "-s", "-i"};
    // -I makes curl expect no body. With -X HEAD it would send the same word but then wait for the
    // body that Content-Length announces.
    if (method == "HEAD")
        argv.push_back("-I");
    else
        argv.insert(argv.end(), {"-X", method});
    argv.push_back(url);
    const Run curl = run(argv);
    HttpAnswer answer;
    if (curl.exitStatus == 7)
        return answer;  // could not connect
    // Every other failure throws, the 10 s timeout included, so that a test cannot take it for a
    // refused connection.
    if (curl.exitStatus != 0)
        throw std::runtime_error("curl " + url + " failed with " + std::to_string(curl.exitStatus));
    answer.connected = true;
    if (!parseAnswer(curl.out, answer))
        throw std::runtime_error("no header end in: " + curl.out);
    return answer;
}

int connectToPort(bool ipv6, int receiveBuffer)
{
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)  // before the connection, which fixes the window's scale
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in ipv4Address{};
    ipv4Address.sin_family = AF_INET;
    ipv4Address.sin_port = htons(kPort);
    ipv4Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 ipv6Address{};
    ipv6Address.sin6_family = AF_INET6;
    ipv6Address.sin6_port = htons(kPort);
    ipv6Address.sin6_addr = in6addr_loopback;
    const bool connected = ipv6 ? connect(fd, reinterpret_cast<sockaddr*>(&ipv6Address), sizeof ipv6Address) == 0
                                : connect(fd, reinterpret_cast<sockaddr*>(&ipv4Address), sizeof ipv4Address) == 0;
    if (!connected) {
        close(fd);
        return -1;
    }
    return fd;
}

// Leaves the descriptor open for the caller. The bytes collect in raw, and the loop parses them
// only to learn when to stop; the answer itself is parsed once from everything at the end.
HttpAnswer readAnswer(int fd, bool headRequest)
{
    const timeval limit = {10, 0};
    // The limit holds for each read, so it starts again whenever bytes arrive.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    HttpAnswer answer;
    answer.connected = true;
    std::string raw;
    char buffer[65536];
    size_t bodyStart = std::string::npos;  // once the head is whole
    size_t length = std::string::npos;     // of the body, when announced
    // End of stream gives 0, a timeout or an error -1; each ends the loop with what has come so
    // far.
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        raw.append(buffer, got);
        if (bodyStart == std::string::npos) {
            HttpAnswer head;
            if (!parseAnswer(raw, head))
                continue;
            if (headRequest)
                break;
            bodyStart = raw.find("\r\n\r\n") + 4;
            if (!head.header("content-length").empty())
                length = std::stoul(head.header("content-length"));
        }
        // With a head of 100 bytes, blank line included, and Content-Length 5, this stops at 105
        // bytes. Without an announced length only the end of the connection or the timeout stops
        // the loop.
        if (length != std::string::npos && raw.size() - bodyStart >= length)
            break;
    }
    parseAnswer(raw, answer);
    return answer;
}

HttpAnswer exchange(const std::string& request, bool ipv6)
{
    const int fd = connectToPort(ipv6);
    if (fd < 0)
        return {};
    HttpAnswer answer;
    // Reads only after the whole request went out; otherwise connected stays false. The rfind from
    // position 0 tests for a prefix, so "HEAD " further on in the request does not count.
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
        answer = readAnswer(fd, request.rfind("HEAD ", 0) == 0);
    close(fd);
    return answer;
}

// The listening sockets on the port: local address and accept queue's length.
std::map<std::string, int> listeners()
{
    const Run ss = run({"ss", "-ltnH", "sport = :" + std::to_string(kPort)});
    if (ss.exitStatus != 0)
        throw std::runtime_error("ss failed");
    std::map<std::string, int> found;
    std::istringstream lines(ss.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, local;
        int receiveQueue = 0, sendQueue = 0;
        if (fields >> state >> receiveQueue >> sendQueue >> local)
            found[local] = receiveQueue;  // for a listener: the connections not yet accepted
    }
    return found;
}

std::vector<std::string> listeningOnPort()
{
    std::vector<std::string> addresses;
    for (const auto& [address, queue] : listeners())
        addresses.push_back(address);
    return addresses;  // sorted by the map
}

int acceptQueueLength(const std::string& address)
{
    const std::map<std::string, int> found = listeners();
    const auto listener = found.find(address);
    return listener == found.end() ? -1 : listener->second;
}

std::string serverEndState(int clientFd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the client's descriptor has no address");
    // The client's own port tells its connection from the others on the server's port.
    const int port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    // Seen from the server's end, 8080 is the source port and the client's port the destination;
    // the other way round ss would show the client's end.
    const Run ss = run({"ss", "-tanH", "sport = :" + std::to_string(kPort) + " and dport = :" + std::to_string(port)});
    if (ss.exitStatus != 0)
        throw std::runtime_error("ss failed");
    std::istringstream fields(ss.out);
    std::string state;
    fields >> state;
    return state;
}

// Reads and drops whatever the server still sends, since the end of the stream comes only after
// those bytes. An interrupted read is tried again; a timeout gives false.
bool endedByServer(int fd)
{
    const timeval limit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

std::string portHeldMessage()
{
    const std::vector<std::string> held = listeningOnPort();
    if (held.empty())
        return "";
    std::string message = "port " + std::to_string(kPort) + " is held by another program on";
    for (const std::string& address : held)
        message += " " + address;
    return message + " (see ss -ltnp 'sport = :" + std::to_string(kPort) + "'); these tests need it free";
}

bool hasIpv6Loopback()
{
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The port is left 0, so the kernel picks a free one and the result does not depend on who
    // holds 8080.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

PortHolder::PortHolder(Addresses addresses)
{
    const auto hold = [this](int family, const sockaddr* address, socklen_t size) {
        // Non-blocking, so that acceptWaiting can ask each socket in turn without hanging on an
        // empty queue.
        const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int reuse = 1;  // as servers do, so that connections of earlier tests in TIME_WAIT do not matter
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        if (bind(fd, address, size) != 0 || ::listen(fd, 4) != 0) {
            close(fd);
            throw std::runtime_error("cannot hold port " + std::to_string(kPort) + " for the test");
        }
        listening_.push_back(fd);
    };
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(kPort);
    ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (addresses != kIpv6Only)
        hold(AF_INET, reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4);
    // Without ::1 the IPv6 socket is left out and nothing is thrown: socketCount() is then 1 for
    // kBoth and 0 for kIpv6Only.
    if (addresses != kIpv4Only && hasIpv6Loopback()) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(kPort);
        ipv6.sin6_addr = in6addr_loopback;
        hold(AF_INET6, reinterpret_cast<sockaddr*>(&ipv6), sizeof ipv6);
    }
}

PortHolder::~PortHolder()
{
    for (int fd : listening_)
        close(fd);
}

int PortHolder::acceptWaiting()
{
    for (int fd : listening_) {
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            return connection;
    }
    return -1;
}

}  // namespace localpagetest
