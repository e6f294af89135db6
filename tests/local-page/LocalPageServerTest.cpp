// The page server with real HTTP clients on loopback: what it answers to which method and path, on
// which addresses it listens, and that a stop frees the port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LocalPageServer.h"
#include "LoopbackHttp.h"

namespace localpagetest {
namespace {

using localpage::LocalPageServer;

const std::string kPage =
    "<!DOCTYPE html>\n<html><body><p>\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB page</p></body></html>\n";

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
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    ASSERT_GT(read(client, buffer, sizeof buffer), 0);
    server.stop();
    ssize_t got;
    while ((got = read(client, buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection was not closed";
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
