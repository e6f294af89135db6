// The page server behind openBrowser: one HTML text on a loopback port, answered to every GET
// (HEAD without the body, any other method 501) that names the server itself, as localhost,
// 127.0.0.1 or [::1] with its port (any other name 421). It reads no request body: a request that
// announces one is answered from its headers, then its connection is shut for writing, what the
// client still sends is read and dropped for a short while, and the connection closed. The server
// lives on a thread of its own with its own main context, so that serving never waits on the
// application's main loop; it is created, listens, accepts and is disconnected on that context.
// It accepts connections itself: a connection that has not sent a request's headers within their
// time limit, or whose client takes nothing of an answer for the answer's, is closed; a connection
// whose client closes it between requests is freed at once; and at the cap of connections at once,
// the one that has made no progress for longest is closed to make room for a new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace localpage {

struct ServerLimits {
    // From the connection's start, or the end of its previous answer, to the end of a request's headers.
    std::chrono::milliseconds headerTime{5000};
    size_t connections = 64;
    // Longest that an answer may go without progress (some of it taken), from the request's headers on.
    std::chrono::milliseconds answerStallTime{5000};
};

class LocalPageServer {
public:
    // Creates the server with its handler for the page; it listens only once listen() is called.
    explicit LocalPageServer(std::string page, ServerLimits limits = {});
    ~LocalPageServer();  // stops it
    LocalPageServer(const LocalPageServer&) = delete;
    LocalPageServer& operator=(const LocalPageServer&) = delete;

    // Listens on 127.0.0.1 and on ::1 at the port. True only when it holds both, or 127.0.0.1 on a
    // machine without ::1 (no such address or no IPv6 at all). Otherwise it listens on neither, and
    // failure (when given) tells why, e.g. "[::1]:8080: Address already in use".
    bool listen(uint16_t port, std::string* failure = nullptr);

    // From a listen that succeeded until the stop; any thread.
    bool listening() const;

    // Disconnects the server on its context, then joins its thread: afterwards the port is free.
    // Once only; later calls do nothing.
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace localpage
