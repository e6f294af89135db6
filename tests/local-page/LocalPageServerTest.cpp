// The page server with real HTTP clients on loopback: what it answers to which method, path and
// name, that it reads no request body, on which addresses it listens, and that a stop frees the port.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "LocalPageServer.h"
#include "LoopbackHttp.h"

namespace localpagetest {
namespace {

using localpage::LocalPageServer;

const std::string kPage =
    "<!DOCTYPE html>\n<html><body><p>\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB page</p></body></html>\n";

bool sendAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += sent;
    }
    return true;
}

// This process's peak resident memory in bytes since the start or the last reset.
size_t peakResident()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

// Sets the peak back to the current resident memory; the new peak.
size_t resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
    return peakResident();
}

class LocalPageServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string held = portHeldMessage();
        if (!held.empty())
            FAIL() << held;
    }
};

// The HTTP cases, over IPv4 and over IPv6 (skipped on a machine without ::1).
class LocalPageServerHttpTest : public LocalPageServerTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        LocalPageServerTest::SetUp();
        if (HasFatalFailure())
            return;
        if (std::string(GetParam()) == "[::1]" && !hasIpv6Loopback())
            GTEST_SKIP() << "this machine has no ::1";
    }
    std::string url(const std::string& path) const { return std::string("http://") + GetParam() + ":8080" + path; }
    bool ipv6() const { return std::string(GetParam()) == "[::1]"; }
};

INSTANTIATE_TEST_SUITE_P(Loopback, LocalPageServerHttpTest, testing::Values("127.0.0.1", "[::1]"),
                         [](const auto& info) { return std::string(info.param) == "127.0.0.1" ? "IPv4" : "IPv6"; });

TEST_P(LocalPageServerHttpTest, EveryGetPathAnswersThePage)
{
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    for (const char* path : {"/", "/style/site.css", "/images/logo.png?size=2", "/index.html#top"}) {
        const HttpAnswer answer = fetch("GET", url(path));
        ASSERT_TRUE(answer.connected) << path;
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(answer.body, kPage) << path;
    }
}

TEST_P(LocalPageServerHttpTest, HeadAnswersLikeGetWithoutBodyAndOtherMethodsAre501)
{
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    const HttpAnswer head = fetch("HEAD", url("/any/path"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(head.header("content-length"), std::to_string(kPage.size()));
    EXPECT_EQ(head.body, "");
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        const HttpAnswer other = fetch(method, url("/"));
        EXPECT_EQ(other.status, 501) << method;
        EXPECT_EQ(other.body.find("<html>"), std::string::npos) << method;
    }
}

TEST_P(LocalPageServerHttpTest, OnlyRequestsAddressedToTheServerItselfGetThePage)
{
    // Any other name is one that a web site has pointed at loopback to read the page.
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    struct Case {
        const char* request;
        int status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n", 200},
        {"GET /style.css?v=2 HTTP/1.1\r\nHost: LocalHost:8080\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", 200},
        {"HEAD / HTTP/1.1\r\nHost: [::1]:8080\r\n", 200},
        {"GET / HTTP/1.0\r\nHost: localhost:8080\r\n", 200},
        {"GET http://LOCALHOST:8080/page HTTP/1.1\r\nHost: localhost:8080\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: attacker.example:8080\r\n", 421},
        {"HEAD / HTTP/1.1\r\nHost: attacker.example:8080\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: localhost.attacker.example:8080\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: localhost.:8080\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.2:8080\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n", 421},  // port 80
        {"GET / HTTP/1.1\r\nHost: localhost:8081\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: [::1]\r\n", 421},
        {"GET / HTTP/1.1\r\nHost: \r\n", 421},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nHost: attacker.example:8080\r\n", 421},
        {"GET / HTTP/1.0\r\n", 421},
        {"GET http://attacker.example:8080/ HTTP/1.1\r\nHost: localhost:8080\r\n", 421},
        {"GET http://localhost/ HTTP/1.1\r\nHost: localhost:8080\r\n", 421},
    };
    for (const Case& c : cases) {
        const bool head = std::string(c.request).rfind("HEAD ", 0) == 0;
        const HttpAnswer answer = exchange(std::string(c.request) + "Connection: close\r\n\r\n", ipv6());
        EXPECT_EQ(answer.status, c.status) << c.request;
        EXPECT_EQ(answer.body, c.status == 200 && !head ? kPage : "") << c.request;
    }
}

// Bodies are never read: each request here announces one and never sends it, and is answered all
// the same, from its headers, on a connection that then closes.
TEST_F(LocalPageServerTest, RequestsAnnouncingABodyAreAnsweredAtTheHeaders)
{
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    struct Case {
        const char* request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 1000000\r\n", 501, ""},
        {"PUT /f HTTP/1.1\r\nHost: localhost:8080\r\nTransfer-Encoding: chunked\r\n", 501, ""},
        {"POST / HTTP/1.1\r\nHost: attacker.example:8080\r\nContent-Length: 1000000\r\n", 421, ""},
        // libsoup's own refusal of the path
        {"POST /..%2F HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 1000000\r\n", 400, ""},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 1000000\r\n", 200, kPage},
        {"GET / HTTP/1.0\r\nHost: localhost:8080\r\nContent-Length: 1000000\r\n", 200, kPage},
        {"HEAD / HTTP/1.1\r\nHost: localhost:8080\r\nTransfer-Encoding: chunked\r\n", 200, ""},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nExpect: 100-continue\r\nContent-Length: 9\r\n", 200, kPage},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = exchange(std::string(c.request) + "\r\n");
        EXPECT_EQ(answer.status, c.status) << c.request;
        EXPECT_EQ(answer.body, c.body) << c.request;
        EXPECT_EQ(answer.header("connection"), "close") << c.request;
        if (c.status == 200) {
            EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << c.request;
            EXPECT_EQ(answer.header("content-length"), std::to_string(kPage.size())) << c.request;
        }
    }
}

TEST_F(LocalPageServerTest, AGigabyteBodyIsRefusedWithoutBeingRead)
{
    // Any web site open in the browser can send this to the page server.
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    constexpr size_t kBody = size_t(1) << 30;
    const std::string block(size_t(1) << 20, 'x');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        const std::string head =
            std::string("POST /upload HTTP/1.1\r\nHost: localhost:8080\r\n")
            + (chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(kBody) + "\r\n")
            + "\r\n";
        const std::string frame = chunked ? "100000\r\n" + block + "\r\n" : block;
        const int client = connectToPort();
        ASSERT_GE(client, 0);
        const size_t peakBefore = resetPeakResident();
        size_t sent = 0;
        bool sendFailed = false;
        // The answer is read while the body goes out: the server closes with the body unread.
        std::thread sender([&] {
            sendFailed = !sendAll(client, head);
            for (; !sendFailed && sent < kBody; sent += block.size())
                sendFailed = !sendAll(client, frame);
            if (!sendFailed && chunked)
                sendFailed = !sendAll(client, "0\r\n\r\n");
        });
        const HttpAnswer answer = readAnswer(client);
        sender.join();
        close(client);
        const size_t peak = peakResident();
        const size_t peakGrowth = peak > peakBefore ? peak - peakBefore : 0;  // the counters are not exact
        EXPECT_EQ(answer.status, 501);
        EXPECT_TRUE(sendFailed);
        EXPECT_LT(sent, kBody / 8);
        EXPECT_LT(peakGrowth, size_t(100) << 20);
        EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, kPage);
    }
}

TEST_F(LocalPageServerTest, ListensOnTheLoopbackAddressesOnly)
{
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    std::vector<std::string> expected = {"127.0.0.1:8080"};
    if (hasIpv6Loopback())
        expected.push_back("[::1]:8080");
    EXPECT_EQ(listeningOnPort(), expected);
}

TEST_F(LocalPageServerTest, EmptyPageIsServedAsAnEmptyBody)
{
    LocalPageServer server("");
    ASSERT_TRUE(server.listen(kPort));
    const HttpAnswer answer = fetch("GET", "http://127.0.0.1:8080/");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-length"), "0");
    EXPECT_EQ(answer.body, "");
}

TEST_F(LocalPageServerTest, StopFreesThePortAtOnce)
{
    {
        LocalPageServer first("first");
        ASSERT_TRUE(first.listen(kPort));
        EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "first");
        first.stop();
        EXPECT_TRUE(listeningOnPort().empty());
        EXPECT_FALSE(fetch("GET", "http://127.0.0.1:8080/").connected);
        first.stop();  // a second stop does nothing
    }
    LocalPageServer second("second");
    ASSERT_TRUE(second.listen(kPort));
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "second");
}

TEST_F(LocalPageServerTest, StopEndsOpenKeepAliveConnections)
{
    // A client that keeps its connection open must not keep the server's thread alive.
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    const int client = connectToPort();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendAll(client, "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"));
    const HttpAnswer answer = readAnswer(client);
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.header("connection"), "");
    server.stop();
    char buffer[4096];
    ssize_t got;
    while ((got = read(client, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection was not closed";
    close(client);
    EXPECT_TRUE(listeningOnPort().empty());
}

TEST_F(LocalPageServerTest, StopEndsAnAnswerThatTheClientDoesNotRead)
{
    // A page larger than the sockets' buffers, asked for with a body: the answer that the server
    // writes itself stays unfinished until the stop ends it.
    LocalPageServer server(std::string(size_t(32) << 20, 'p'));
    ASSERT_TRUE(server.listen(kPort));
    const int client = connectToPort();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(sendAll(client, "GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 1\r\n\r\n"));
    pollfd answering = {client, POLLIN, 0};
    ASSERT_EQ(poll(&answering, 1, 10000), 1) << "no answer began";
    server.stop();
    const timeval limit = {10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[65536];
    size_t total = 0;
    ssize_t got;
    while ((got = read(client, buffer, sizeof buffer)) > 0)
        total += got;
    EXPECT_EQ(got, 0) << "the connection was not closed";
    EXPECT_LT(total, size_t(32) << 20);
    close(client);
    EXPECT_TRUE(listeningOnPort().empty());
}

TEST_F(LocalPageServerTest, PortHeldByAnotherProgramIsNotServed)
{
    PortHolder other;
    LocalPageServer server(kPage);
    EXPECT_FALSE(server.listen(kPort));
    EXPECT_EQ(listeningOnPort().size(), other.socketCount());
    server.stop();
}

}  // namespace
}  // namespace localpagetest
