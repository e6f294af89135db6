// Real HTTP clients and the socket table on loopback, for the tests of the local page: requests go
// through curl (no proxy, bounded in time) or, byte for byte as written, over a socket of our own;
// listening sockets are read with ss.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace localpagetest {

inline constexpr int kPort = 8080;

struct HttpAnswer {
    bool connected = false;  // false when the connection was refused
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerCaseName) const
    {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? "" : found->second;
    }
};

// method "HEAD" asks for the headers only; url e.g. "http://127.0.0.1:8080/".
HttpAnswer fetch(const std::string& method, const std::string& url);

// A TCP connection to port 8080 on 127.0.0.1 or ::1, or -1. The caller closes it. A receive
// buffer size (bytes) makes a client that takes an answer in small parts.
int connectToPort(bool ipv6 = false, int receiveBuffer = 0);

// Reads one answer from the connection: until its head and the body that its Content-Length
// announces (none for a HEAD request) have come, the connection ends, or 10 s pass. Status 0 when
// no whole head came.
HttpAnswer readAnswer(int fd, bool headRequest = false);

// Sends the request bytes as they stand on a new connection and reads the answer.
HttpAnswer exchange(const std::string& request, bool ipv6 = false);

// The local addresses listening on TCP port 8080 ("127.0.0.1:8080", "[::1]:8080"), sorted.
std::vector<std::string> listeningOnPort();

// The connections waiting to be accepted on the listening socket at the address ("127.0.0.1:8080"),
// or -1 when none listens there.
int acceptQueueLength(const std::string& address);

// The TCP state of the server's end of the connection whose client end is the descriptor, as ss
// names it ("ESTAB", "CLOSE-WAIT", "FIN-WAIT-1", ...); empty once the server's end is gone.
std::string serverEndState(int clientFd);

// Whether the server ended the connection (end of stream or reset) within 10 s.
bool endedByServer(int fd);

// Empty when nothing listens on port 8080, else a message that names what does.
std::string portHeldMessage();

// Whether this machine can bind ::1.
bool hasIpv6Loopback();

// Another program on port 8080: listening sockets on 127.0.0.1 and ::1 (when there), or on one of
// them, that accept connections only when asked.
class PortHolder {
public:
    enum Addresses { kBoth, kIpv4Only, kIpv6Only };
    explicit PortHolder(Addresses addresses = kBoth);  // throws when the port cannot be held
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    size_t socketCount() const { return listening_.size(); }
    // A connection that is waiting to be accepted, or -1. The caller closes it.
    int acceptWaiting();

private:
    std::vector<int> listening_;
};

}  // namespace localpagetest
