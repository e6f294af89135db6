// The page server with real HTTP clients on loopback: what it answers to which method, path and
// name, that it reads no request body, on which addresses it listens, how long and how many
// connections it holds, and that a stop frees the port.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "LocalPageServer.h"
#include "LoopbackHttp.h"

// Taking a connection over from libsoup fails while this is set: the connection is gone as it is
// handed over, which no client can bring about at a request's headers.
std::atomic<bool> failTakingOver{false};

extern "C" GIOStream* soup_server_message_steal_connection(SoupServerMessage* message)
{
    using Steal = GIOStream* (*)(SoupServerMessage*);
    static const auto steal = reinterpret_cast<Steal>(dlsym(RTLD_NEXT, "soup_server_message_steal_connection"));
    GIOStream* stream = steal(message);
    if (stream && failTakingOver) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        return nullptr;
    }
    return stream;
}

namespace localpagetest {
namespace {

using localpage::LocalPageServer;
using namespace std::chrono_literals;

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

// Polls the condition until it holds or 10 s pass.
bool eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A new connection with the bytes sent, or -1.
int connectAndSend(const std::string& bytes)
{
    const int fd = connectToPort();
    if (fd >= 0 && !sendAll(fd, bytes)) {
        close(fd);
        return -1;
    }
    return fd;
}

// This process's open descriptors.
size_t openDescriptors()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// All that comes on the connection until its end, or until 10 s pass without any (then not `ended`).
std::string readUntilEnd(int fd, bool* ended = nullptr)
{
    const timeval limit = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        received.append(buffer, got);
    if (ended)
        *ended = got == 0;
    return received;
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
        // Lengths that libsoup reads as -1 (no number, or beyond its range), and a signed one.
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: -1\r\n", 200, kPage},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 18446744073709551615\r\n", 200, kPage},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 99999999999999999999999\r\n", 200, kPage},
        {"GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: +5\r\n", 200, kPage},
        {"POST / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: -1\r\n", 501, ""},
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
    // A length of 0 is no body: the usual answer, on a connection kept open.
    const HttpAnswer none = exchange("GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, kPage);
    EXPECT_EQ(none.header("connection"), "");
}

TEST_F(LocalPageServerTest, AClientStillSendingItsBodyGetsTheWholeAnswer)
{
    // Answered at its headers while it keeps sending: the connection must end without a reset,
    // which would throw away the part of the answer that the client has not read yet. The client
    // takes the answer in small parts, so that much of it still waits at the server.
    const std::string page(size_t(1) << 20, 'p');
    LocalPageServer server(page);
    ASSERT_TRUE(server.listen(kPort));
    for (const char* length : {"1073741824", "-1"}) {
        const int client = connectToPort(false, 16 << 10);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(sendAll(client, std::string("GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: ") + length
                                        + "\r\n\r\n"));
        std::thread sender([client] {
            const std::string block(size_t(64) << 10, 'x');
            while (sendAll(client, block)) {
            }
        });
        const HttpAnswer answer = readAnswer(client);
        shutdown(client, SHUT_RDWR);  // ends the sender, should it still send
        sender.join();
        close(client);
        EXPECT_EQ(answer.status, 200) << length;
        EXPECT_EQ(answer.body.size(), page.size()) << length;
        EXPECT_TRUE(answer.body == page) << length;
    }
}

TEST_F(LocalPageServerTest, ARequestWhoseConnectionCannotBeTakenOverEndsQuietly)
{
    // GLib's criticals (fatal in this test's runs) are counted here.
    static std::atomic<int> criticals{0};
    std::vector<std::pair<std::string, guint>> handlers;
    for (const char* domain : {"GLib", "GLib-GObject", "GLib-GIO", "libsoup"})
        handlers.emplace_back(domain, g_log_set_handler(
                                          domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
                                          [](const gchar* domain, GLogLevelFlags level, const gchar* text, gpointer) {
                                              ++criticals;
                                              g_log_default_handler(domain, level, text, nullptr);
                                          },
                                          nullptr));
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    failTakingOver = true;
    for (const char* request : {"POST / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 5\r\n\r\n",
                                "GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 5\r\n\r\n"})
        EXPECT_EQ(exchange(request).status, 0) << request;
    failTakingOver = false;
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, kPage);
    server.stop();
    for (const auto& [domain, handler] : handlers)
        g_log_remove_handler(domain.c_str(), handler);
    EXPECT_EQ(criticals, 0);
}

TEST_F(LocalPageServerTest, ConnectionsWithoutWholeHeadersInTimeAreClosed)
{
    LocalPageServer server(kPage, {200ms, 32});
    ASSERT_TRUE(server.listen(kPort));
    for (const char* sent : {"", "GET / HT", "GET / HTTP/1.1\r\nHost: localhost:8080\r\n"}) {
        const int client = connectAndSend(sent);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(endedByServer(client)) << sent;
        close(client);
    }
    // Between the requests of a connection kept open as well.
    const int client = connectAndSend("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
    ASSERT_GE(client, 0);
    EXPECT_EQ(readAnswer(client).body, kPage);
    EXPECT_TRUE(endedByServer(client));
    close(client);
}

TEST_F(LocalPageServerTest, AtTheCapTheConnectionWithoutProgressForLongestMakesRoom)
{
    // Four places, held in turn by a kept connection between requests, an answer that its client
    // stopped taking, a connection still without its headers and another kept one. Each newcomer
    // is served, and the connection that has made no progress for longest is closed for it.
    const std::string page(size_t(8) << 20, 'p');
    LocalPageServer server(page, {1min, 4, 1min});
    ASSERT_TRUE(server.listen(kPort));
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
    const auto keptConnection = [&] {
        const int fd = connectAndSend(request);
        EXPECT_EQ(readAnswer(fd).body.size(), page.size());
        return fd;
    };
    std::vector<int> held;
    held.push_back(keptConnection());
    std::this_thread::sleep_for(300ms);
    held.push_back(connectToPort(false, 16 << 10));  // takes little of its answer, then nothing
    ASSERT_TRUE(sendAll(held.back(), request));
    std::this_thread::sleep_for(300ms);
    held.push_back(connectAndSend("GET / HT"));
    std::this_thread::sleep_for(300ms);
    held.push_back(keptConnection());
    for (int fd : held)
        ASSERT_GE(fd, 0);
    for (size_t victim = 0; victim < 3; ++victim) {
        const int newcomer = keptConnection();
        EXPECT_TRUE(endedByServer(held[victim])) << victim;
        held.push_back(newcomer);
    }
    // The others are still served.
    ASSERT_TRUE(sendAll(held[3], request));
    EXPECT_EQ(readAnswer(held[3]).body.size(), page.size());
    for (int fd : held)
        close(fd);
}

TEST_F(LocalPageServerTest, AnAnswerThatItsClientStopsTakingIsClosed)
{
    // Answers far larger than what the sockets hold, to a client that reads nothing of them: the
    // connection closes once the answer has made no progress for its time.
    const std::string page(size_t(32) << 20, 'p');
    LocalPageServer server(page, {1min, 4, 300ms});
    ASSERT_TRUE(server.listen(kPort));
    for (const char* request : {"GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",  // answered by libsoup
                                "GET / HTTP/1.1\r\nHost: localhost:8080\r\nContent-Length: 1\r\n\r\n"}) {
        const int client = connectToPort(false, 16 << 10);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(sendAll(client, request));
        EXPECT_TRUE(eventually([&] { return serverEndState(client) != "ESTAB"; })) << request;
        // What the server had written before comes, then the end.
        bool ended = false;
        EXPECT_LT(readUntilEnd(client, &ended).size(), page.size()) << request;
        EXPECT_TRUE(ended) << request;
        close(client);
    }
}

TEST_F(LocalPageServerTest, KeptConnectionsClosedByTheirClientsAreFreedAtOnce)
{
    // Between requests, with a minute left of the header time: the server lets go of its end at
    // once, and its two places serve one client after another.
    LocalPageServer server(kPage, {1min, 2});
    ASSERT_TRUE(server.listen(kPort));
    enum Closing { kClose, kHalfClose, kReset };
    for (const Closing closing : {kClose, kHalfClose, kReset, kClose, kHalfClose, kReset}) {
        const size_t descriptors = openDescriptors();
        const int client = connectAndSend("GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
        ASSERT_GE(client, 0);
        ASSERT_EQ(readAnswer(client).body, kPage);
        if (closing == kHalfClose) {
            shutdown(client, SHUT_WR);
            EXPECT_TRUE(endedByServer(client));
        } else if (closing == kReset) {
            const linger reset = {1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(client);
        EXPECT_TRUE(eventually([&] { return openDescriptors() == descriptors; })) << closing;
    }
}

TEST_F(LocalPageServerTest, RequestsSentWithoutWaitingAreAnsweredInOrder)
{
    // Many more than one read of the server takes, the last of them closing the connection.
    LocalPageServer server(kPage);
    ASSERT_TRUE(server.listen(kPort));
    std::string requests;
    const int count = 400;
    for (int i = 0; i < count; ++i)
        requests += std::string(i % 2 ? "HEAD" : "GET") + " /" + std::to_string(i)
                    + " HTTP/1.1\r\nHost: localhost:8080\r\n" + (i == count - 1 ? "Connection: close\r\n" : "")
                    + "\r\n";
    const int client = connectToPort();
    ASSERT_GE(client, 0);
    std::thread sender([&] { sendAll(client, requests); });
    const std::string received = readUntilEnd(client);
    sender.join();
    close(client);
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const size_t headEnd = received.find("\r\n\r\n", at);
        ASSERT_NE(headEnd, std::string::npos) << "answer " << i;
        const std::string head = received.substr(at, headEnd + 2 - at);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << "answer " << i;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(kPage.size()) + "\r\n"), std::string::npos)
            << "answer " << i;
        at = headEnd + 4;
        if (i % 2 == 0) {
            EXPECT_EQ(received.compare(at, kPage.size(), kPage), 0) << "answer " << i;
            at += kPage.size();
        }
    }
    EXPECT_EQ(at, received.size());
}

// The server in a process of its own with a number of descriptors to spare.
class ServerProcess {
public:
    explicit ServerProcess(int spare)
    {
        const std::string count = std::to_string(spare);
        char* argv[] = {const_cast<char*>(LOCAL_PAGE_SPARE_SERVER), const_cast<char*>(count.c_str()), nullptr};
        int out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                      nullptr, &out, nullptr, &error)) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("cannot start the server: " + message);
        }
        char line[16] = {};
        const ssize_t got = read(out, line, sizeof line - 1);  // "ready", or nothing when it failed
        close(out);
        ready_ = got > 0 && std::string(line, got) == "ready\n";
    }
    ~ServerProcess()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool ready() const { return ready_; }

private:
    GPid pid_ = 0;
    bool ready_ = false;
};

TEST_F(LocalPageServerTest, KeepsAcceptingAfterRunningOutOfDescriptors)
{
    ServerProcess server(1);
    ASSERT_TRUE(server.ready());
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";
    // Takes the server's last descriptor.
    const int kept = connectAndSend(request);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(readAnswer(kept).body, "spare");
    const int waiting = connectAndSend(request);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(eventually([] { return acceptQueueLength("127.0.0.1:8080") == 1; }));
    // Two more answers on the kept connection: meanwhile the server has seen the waiting one and
    // failed to accept it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sendAll(kept, request));
        ASSERT_EQ(readAnswer(kept).body, "spare");
    }
    EXPECT_EQ(acceptQueueLength("127.0.0.1:8080"), 1);
    // The server closes the kept connection after this answer: its descriptor comes free.
    ASSERT_TRUE(sendAll(kept, "GET / HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(readAnswer(kept).body, "spare");
    close(kept);
    EXPECT_EQ(readAnswer(waiting).body, "spare");
    close(waiting);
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
    for (int request = 0; request < 2; ++request) {  // the connection stays open between them
        ASSERT_TRUE(sendAll(client, "GET / HTTP/1.1\r\nHost: localhost:8080\r\n\r\n"));
        const HttpAnswer answer = readAnswer(client);
        ASSERT_EQ(answer.status, 200);
        ASSERT_EQ(answer.header("connection"), "");
    }
    server.stop();
    bool ended = false;
    readUntilEnd(client, &ended);
    EXPECT_TRUE(ended) << "the connection was not closed";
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
    bool ended = false;
    EXPECT_LT(readUntilEnd(client, &ended).size(), size_t(32) << 20);
    EXPECT_TRUE(ended) << "the connection was not closed";
    close(client);
    EXPECT_TRUE(listeningOnPort().empty());
}

TEST_F(LocalPageServerTest, PortHeldByAnotherProgramOnEitherAddressIsNotServed)
{
    // Serving one address and not the other would hand the browser to that other program, since
    // "localhost" names both.
    const struct {
        PortHolder::Addresses held;
        const char* failure;
    } cases[] = {
        {PortHolder::kBoth, "127.0.0.1:8080: Address already in use"},
        {PortHolder::kIpv4Only, "127.0.0.1:8080: Address already in use"},
        {PortHolder::kIpv6Only, "[::1]:8080: Address already in use"},
    };
    for (const auto& c : cases) {
        if (c.held == PortHolder::kIpv6Only && !hasIpv6Loopback())
            continue;
        PortHolder other(c.held);
        LocalPageServer server(kPage);
        std::string failure;
        EXPECT_FALSE(server.listen(kPort, &failure)) << c.failure;
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(listeningOnPort().size(), other.socketCount()) << c.failure;  // none of ours
        server.stop();
    }
}

}  // namespace
}  // namespace localpagetest
