/*
 * Joins a VirtualCard to the reader driver over one loopback TCP connection. runLink opens the
 * optional control socket first, then connects as a client, and from there a single loop polls
 * both descriptors, so a control request and a driver frame take turns at the card. A frame is
 * read whole before its length decides whether it is a control byte or an APDU, and an APDU is
 * logged before the card gets it. Losing the driver ends the loop, while trouble on a control
 * connection ends only that connection.
 */
#include "VpcdLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace cardsim {
namespace {

enum Control : std::uint8_t { PowerOff = 0x00, PowerOn = 0x01, Reset = 0x02, GetAtr = 0x04 };

// Owns one descriptor and closes it at scope exit, which covers the early returns in serveControl
// and runLink. A negative value means there is nothing to close.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Without a fresh TCP_QUICKACK before each read the kernel delays the ACK of the driver's frame,
// and every exchange waits for that delay.
bool readFull(int fd, std::uint8_t* buffer, std::size_t size)
{
    // TCP has no message boundaries, so one recv may bring only part of a frame. A size of 0
    // succeeds without touching the socket, which serveFrame needs for an empty payload.
    std::size_t done = 0;
    while (done < size) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool sendFrame(int fd, const Bytes& payload)
{
    // The length goes high byte first: a 258-byte payload starts with 01 02. Header and payload
    // share one buffer so that one send can carry both.
    Bytes frame{static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int connectDriver(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, and runLink still has to print why connect failed.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    // Answers are small; without this the kernel may hold one back while earlier data is
    // unacknowledged.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int listenControl(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    // The extra byte is the terminating zero. The unlink after it removes a socket file left by an
    // earlier run, which would make bind fail.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request per connection: a line "reset" is answered "ok" once the card is back to its
// configured state.
void serveControl(int listener, VirtualCard& card)
{
    Fd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0)
        return;
    // The driver waits while a control client is served, so a silent client must not block for
    // good. The limit applies to each recv.
    timeval timeout{2, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char c;
    // Ends at a newline, 64 characters, end of stream or timeout. What has arrived by then is
    // compared, so "reset" followed by a close also counts.
    while (request.size() < 64 && ::recv(client.get(), &c, 1, 0) == 1 && c != '\n')
        request += c;
    std::string answer = "error: unknown request\n";
    if (request == "reset") {
        card.restart();
        answer = "ok\n";
    }
    [[maybe_unused]] ssize_t n = ::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
}

// Reads one frame and answers it; false when the connection is gone.
bool serveFrame(int fd, VirtualCard& card, ApduLog& log)
{
    std::uint8_t header[2];
    if (!readFull(fd, header, sizeof header))
        return false;
    Bytes payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
    if (!readFull(fd, payload.data(), payload.size()))
        return false;
    // One byte is taken as a control and reaches neither the log nor transmit. Of the controls
    // only GetAtr sends a frame; an answer to the others would be read as the answer to the
    // driver's next request.
    if (payload.size() == 1) {
        switch (payload[0]) {
        case PowerOff:
            card.powerOff();
            return true;
        case PowerOn:
            card.powerOn();
            return true;
        case Reset:
            card.reset();
            return true;
        case GetAtr:
            return sendFrame(fd, card.atr());
        }
        // The protocol has no answer for controls; an unknown one is dropped.
        std::fprintf(stderr, "cardsim: ignored unknown control byte %02X\n", payload[0]);
        return true;
    }
    if (payload.empty()) {
        std::fprintf(stderr, "cardsim: ignored empty frame\n");
        return true;
    }
    log.write(payload);
    return sendFrame(fd, card.transmit(payload));
}

}  // namespace

int runLink(VirtualCard& card, ApduLog& log, const LinkConfig& config)
{
    // Applies to the whole process, so it also covers writes without MSG_NOSIGNAL, such as stderr
    // going to a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string where = "vpcd on 127.0.0.1:" + std::to_string(config.port);
    Fd control(config.control.empty() ? -1 : listenControl(config.control));
    if (!config.control.empty() && control.get() < 0) {
        std::fprintf(stderr, "cardsim: cannot listen on control socket %s: %s\n", config.control.c_str(),
                     std::strerror(errno));
        return 2;
    }
    Fd driver(connectDriver(config.port));
    if (driver.get() < 0) {
        std::fprintf(stderr, "cardsim: cannot connect to %s: %s (is pcscd running with the vpcd driver?)\n",
                     where.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "cardsim: connected to %s\n", where.c_str());

    for (;;) {
        pollfd fds[2] = {{driver.get(), POLLIN, 0}, {control.get(), POLLIN, 0}};
        if (::poll(fds, control.get() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("cardsim: poll");
            return 1;
        }
        // Control goes first: when both are ready, the card is restarted before the driver's next
        // frame.
        if (control.get() >= 0 && (fds[1].revents & POLLIN))
            serveControl(control.get(), card);
        // Tests for any event, not just POLLIN: a hang-up or error must also reach serveFrame,
        // whose failed read ends the loop.
        if (fds[0].revents == 0)
            continue;

        if (!serveFrame(driver.get(), card, log))
            break;
    }
    std::fprintf(stderr, "cardsim: connection to %s lost: the card is out\n", where.c_str());
    return 1;
}

}  // namespace cardsim
