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

const std::string kPage = "<!DOCTYPE html>\n<html><body><p>\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB page</p></body></html>\n";

class LocalPageServerTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string held = portHeldMessage();
        ASSERT_EQ(held, "") << held;
    }

    // The loopback hosts this machine has, as URL authorities.
    static std::vector<std::string> hosts() {
        std::vector<std::string> hosts = {"127.0.0.1:8080"};
        if (hasIpv6Loopback()) hosts.push_back("[::1]:8080");
        return hosts;
    }
};

TEST_F(LocalPageServerTest, EveryGetPathAnswersThePage) {
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    for (const std::string& host : hosts()) {
        for (const char* path : {"/", "/style/site.css", "/images/logo.png?size=2", "/index.html#top"}) {
            const HttpAnswer answer = fetch("GET", "http://" + host + path);
            ASSERT_TRUE(answer.connected) << host << path;
            EXPECT_EQ(answer.status, 200) << host << path;
            EXPECT_EQ(answer.header("content-type"), "text/html; charset=utf-8") << host << path;
            EXPECT_EQ(answer.body, kPage) << host << path;
        }
    }
}

TEST_F(LocalPageServerTest, HeadAnswersLikeGetWithoutBodyAndOtherMethodsAre501) {
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    for (const std::string& host : hosts()) {
        const HttpAnswer head = fetch("HEAD", "http://" + host + "/any/path");
        EXPECT_EQ(head.status, 200) << host;
        EXPECT_EQ(head.header("content-type"), "text/html; charset=utf-8") << host;
        EXPECT_EQ(head.header("content-length"), std::to_string(kPage.size())) << host;
        EXPECT_EQ(head.body, "") << host;
        for (const char* method : {"POST", "PUT", "DELETE"}) {
            const HttpAnswer other = fetch(method, "http://" + host + "/");
            EXPECT_EQ(other.status, 501) << host << " " << method;
            EXPECT_EQ(other.body.find("<html>"), std::string::npos) << host << " " << method;
        }
    }
}

TEST_F(LocalPageServerTest, ListensOnTheLoopbackAddressesOnly) {
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    std::vector<std::string> expected = {"127.0.0.1:8080"};
    if (hasIpv6Loopback()) expected.push_back("[::1]:8080");
    EXPECT_EQ(listeningOnPort(), expected);
}

TEST_F(LocalPageServerTest, EmptyPageIsServedAsAnEmptyBody) {
    LocalPageServer server("");
    ASSERT_TRUE(server.listen(kPort));
    const HttpAnswer answer = fetch("GET", "http://127.0.0.1:8080/");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-length"), "0");
    EXPECT_EQ(answer.body, "");
}

TEST_F(LocalPageServerTest, StopFreesThePortAtOnce) {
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

TEST_F(LocalPageServerTest, StopEndsOpenKeepAliveConnections) {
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

TEST_F(LocalPageServerTest, PortHeldByAnotherProgramIsNotServed) {
    PortHolder other;
    LocalPageServer server(kPage);
    EXPECT_FALSE(server.listen(kPort));
    EXPECT_EQ(listeningOnPort().size(), other.socketCount());
    server.stop();
}

}  // namespace
}  // namespace localpagetest
