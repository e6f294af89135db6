// The page server behind openBrowser: one HTML text on a loopback port, answered to every GET
// (HEAD without the body, any other method 501) that names the server itself, as localhost,
// 127.0.0.1 or [::1] with its port (any other name 421). It reads no request body: a request that
// announces one is answered from its headers and its connection closed. The server lives on a
// thread of its own with its own main context, so that serving never waits on the application's
// main loop; it is created, listens and is disconnected on that context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace localpage {

class LocalPageServer {
public:
    // Creates the server with its handler for the page; it listens only once listen() is called.
    explicit LocalPageServer(std::string page);
    ~LocalPageServer();  // stops it
    LocalPageServer(const LocalPageServer&) = delete;
    LocalPageServer& operator=(const LocalPageServer&) = delete;

    // Listens on 127.0.0.1 and on ::1 at the port, each on its own (a machine without ::1 still
    // serves on 127.0.0.1). True when at least one of them listens.
    bool listen(uint16_t port);

    // Disconnects the server on its context, then joins its thread: afterwards the port is free.
    // Once only; later calls do nothing.
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace localpage
