// The vpcd side of the simulator against a stand-in driver on a loopback port: frames, controls,
// malformed input, the control socket, and the end of the connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ApduLog.h"
#include "CardConfig.h"
#include "VirtualCard.h"
#include "VpcdLink.h"

namespace cardsim {
namespace {

// Plays the driver's end: it listens and the link connects to it. The socket listens from the
// constructor on, so runLink can connect before accept() is called, but accept() must come before
// any send or receive.
class Driver {
public:
    Driver()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        // bind was given port 0, so the kernel picked a free one; getsockname has replaced the 0
        // with the real number.
        port_ = ntohs(address.sin_port);
    }
    ~Driver()
    {
        hangUp();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    void accept()
    {
        client_ = ::accept(listener_, nullptr, nullptr);
        // A missing answer then fails the test as "no answer" after 20 seconds instead of hanging
        // it.
        timeval timeout{20, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    void send(const Bytes& payload)
    {
        Bytes frame{std::uint8_t(payload.size() >> 8), std::uint8_t(payload.size())};
        frame.insert(frame.end(), payload.begin(), payload.end());
        ASSERT_EQ(::send(client_, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    }
    std::string exchange(const std::string& command)
    {
        send(parseHex(command).value());
        return receive();
    }
    // Failures come back as text, so a failed comparison shows whether the header never came or
    // the payload broke off.
    std::string receive()
    {
        std::uint8_t header[2];
        if (!readFull(header, 2))
            return "no answer";
        Bytes payload(header[0] << 8 | header[1]);
        if (!readFull(payload.data(), payload.size()))
            return "cut answer";
        return toHex(payload);
    }
    void hangUp()
    {
        if (client_ >= 0)
            ::close(client_);
        // Lets the destructor call hangUp again after a test already has, without a second close.
        client_ = -1;
    }

private:
    bool readFull(std::uint8_t* buffer, std::size_t size)
    {
        for (std::size_t done = 0; done < size;) {
            ssize_t n = ::recv(client_, buffer + done, size - done, 0);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

// Reads until the link closes the connection, which serveControl does after its one answer. A
// failed connect gives an empty string.
std::string request(const std::string& socketPath, const std::string& line)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, line.data(), line.size(), 0);
        char buffer[64];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

TEST(VpcdLink, ServesFramesUntilTheDriverHangsUp)
{
    // The process id keeps test runs at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vpcdlink-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Settings settings(CARDSIM_FIXTURES_DIR);
    settings.readFile(CARDSIM_DEFAULT_CONFIG);
    VirtualCard card(settings.card());
    ApduLog log((dir / "apdu.log").string());
    Driver driver;
    LinkConfig config;
    config.port = driver.port();
    config.control = (dir / "control.sock").string();
    // No exit code of runLink is -1, so a value that was never set would show. The link thread
    // writes it, and it is read only after join.
    int result = -1;
    // runLink blocks until the connection ends, so it needs its own thread. hangUp must come
    // before join, or join would wait forever.
    std::thread link([&] { result = runLink(card, log, config); });
    driver.accept();

    EXPECT_EQ(driver.exchange("04"), "3B 88 01 54 45 53 54 43 41 52 44 8B");
    driver.send({0x01});  // power on: no answer
    EXPECT_EQ(driver.exchange("00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01"), "90 00");
    // Two bytes are less than a command header, yet more than a control, so this goes to the card
    // and gets 67 00, wrong length.
    EXPECT_EQ(driver.exchange("00 A4"), "67 00");
    // The length byte announces 5 data bytes but only 2 follow.
    EXPECT_EQ(driver.exchange("00 A4 02 0C 05 00 06"), "67 00");
    driver.send({});      // ignored
    driver.send({0x03});  // unknown control: ignored
    // Had the link answered either ignored frame, that answer would be read here in place of 90
    // 00.
    EXPECT_EQ(driver.exchange("00 A4 02 0C 02 00 1B"), "90 00") << "still in step";
    // The last digit of 63 C4 is the number of tries left: this wrong PIN leaves four.
    EXPECT_EQ(driver.exchange("00 20 00 80 02 31 32"), "63 C4");
    driver.send({0x02});  // reset ends the session
    EXPECT_EQ(driver.exchange("00 A4 02 0C 02 00 06"), "6A 82");

    // request() returns only after the answer, so the restart is done before the next exchange.
    EXPECT_EQ(request(config.control, "reset\n"), "ok\n");
    EXPECT_EQ(request(config.control, "nonsense\n"), "error: unknown request\n");
    EXPECT_EQ(driver.exchange("00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01"), "90 00");
    EXPECT_EQ(driver.exchange("00 A4 02 0C 02 00 1B"), "90 00");
    // Without data the command only asks for the counter and uses no try. 63 C5 is one more than
    // the 63 C4 above.
    EXPECT_EQ(driver.exchange("00 20 00 80"), "63 C5") << "the reset request restored the counter";

    driver.hangUp();
    link.join();
    EXPECT_EQ(result, 1);

    std::ifstream in(dir / "apdu.log");
    std::stringstream lines;
    lines << in.rdbuf();
    // Only APDUs are logged: the controls, the empty frame and the control socket requests leave
    // no line. The PIN command 00 20 00 80 02 31 32 appears as 00 20 00 80 02, so its digits stay
    // out of the log.
    EXPECT_EQ(lines.str(), "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01\n"
                           "00 A4\n"
                           "00 A4 02 0C 05 00 06\n"
                           "00 A4 02 0C 02 00 1B\n"
                           "00 20 00 80 02\n"
                           "00 A4 02 0C 02 00 06\n"
                           "00 A4 04 0C 0A D3 92 F0 00 26 01 00 00 00 01\n"
                           "00 A4 02 0C 02 00 1B\n"
                           "00 20 00 80\n");
    std::filesystem::remove_all(dir);
}

TEST(VpcdLink, FailsWhenNoDriverListens)
{
    // A port that is bound but not listening refuses connections, and no one else can take it.
    int reserved = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(reserved, reinterpret_cast<sockaddr*>(&address), size), 0);
    ::getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &size);
    Settings settings(CARDSIM_FIXTURES_DIR);
    settings.readFile(CARDSIM_DEFAULT_CONFIG);
    VirtualCard card(settings.card());
    ApduLog log("");
    LinkConfig config;
    config.port = ntohs(address.sin_port);
    // The refused connect makes runLink return before its loop, so no thread is needed. The
    // reserved socket stays open until afterwards to keep the port taken.
    EXPECT_EQ(runLink(card, log, config), 1);
    ::close(reserved);
}

}  // namespace
}  // namespace cardsim
