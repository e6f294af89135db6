#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace localpagetest {
namespace {

struct Run {
    int exitStatus = -1;
    std::string out;
};

Run run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    gchar* out = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &wait,
                      &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot run " + argv.front() + ": " + message);
    }
    Run result;
    result.out = out ? out : "";
    g_free(out);
    result.exitStatus = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    return result;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

HttpAnswer fetch(const std::string& method, const std::string& url)
{
    std::vector<std::string> argv = {"curl", "--noproxy", "*", "--max-time", "10", "-s", "-i"};
    if (method == "HEAD")
        argv.push_back("-I");
    else
        argv.insert(argv.end(), {"-X", method});
    argv.push_back(url);
    const Run curl = run(argv);
    HttpAnswer answer;
    if (curl.exitStatus == 7)
        return answer;  // could not connect
    if (curl.exitStatus != 0)
        throw std::runtime_error("curl " + url + " failed with " + std::to_string(curl.exitStatus));
    answer.connected = true;
    const size_t end = curl.out.find("\r\n\r\n");
    if (end == std::string::npos)
        throw std::runtime_error("no header end in: " + curl.out);
    std::istringstream head(curl.out.substr(0, end));
    std::string line;
    std::getline(head, line);
    std::istringstream statusLine(line);
    std::string version;
    statusLine >> version >> answer.status;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        answer.headers[lower(line.substr(0, colon))] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    answer.body = curl.out.substr(end + 4);
    return answer;
}

std::vector<std::string> listeningOnPort()
{
    const Run ss = run({"ss", "-ltnH", "sport = :" + std::to_string(kPort)});
    if (ss.exitStatus != 0)
        throw std::runtime_error("ss failed");
    std::vector<std::string> addresses;
    std::istringstream lines(ss.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string state, receiveQueue, sendQueue, local;
        if (fields >> state >> receiveQueue >> sendQueue >> local)
            addresses.push_back(local);
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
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
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return bound;
}

PortHolder::PortHolder()
{
    const auto hold = [this](int family, const sockaddr* address, socklen_t size) {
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
    hold(AF_INET, reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4);
    if (hasIpv6Loopback()) {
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
