#include "LocalPageServer.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CallbackGuard.h"
#include "PushbackInput.h"

namespace localpage {
namespace {

constexpr const char* kContentType = "text/html; charset=utf-8";
constexpr int kBacklog = 32;
// After an accept that failed (mostly for want of a descriptor): the connection waits in the queue
// meanwhile, and accepting resumes when a descriptor may be free again.
constexpr guint kAcceptRetryMs = 100;
// What a client still sends after an answer given at its headers is read and dropped within these
// bounds before the close: a close with unread bytes resets the connection, and the client can lose
// the answer. Past the bytes, the client's sends wait while it can still read the answer.
constexpr gint64 kDrainUs = 2 * G_USEC_PER_SEC;
constexpr size_t kDrainBytes = size_t(1) << 20;
constexpr size_t kDrainBuffer = 64 * 1024;
// What is read of a request on our own before libsoup is handed the connection (it reads the rest),
// and the part size in which what libsoup read ahead of the next request is taken back.
constexpr size_t kFirstRead = 4096;
constexpr size_t kTakeBackPart = 8192;

struct Connection;

// What the handlers share; touched only on the server's thread.
struct Site {
    GBytes* page = nullptr;
    ServerLimits limits;
    GMainContext* context = nullptr;
    SoupServer* server = nullptr;
    // The open connections, which the cap counts, by their last progress: the least recent first.
    std::list<Connection*> open;
    std::set<Connection*> connections;  // every one not yet freed
};

GQuark connectionQuark()
{
    static const GQuark quark = g_quark_from_static_string("localpage-connection");
    return quark;
}

GSource* attachTimeout(Site& site, guint milliseconds, GSourceFunc callback, gpointer data)
{
    GSource* source = g_timeout_source_new(milliseconds);
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, site.context);
    return source;
}

void dropSource(GSource*& source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

gint64 microseconds(std::chrono::milliseconds time)
{
    return static_cast<gint64>(time.count()) * 1000;
}

// Whether an answer leaves its connection open, as libsoup decides it for the answers of this server
// (HTTP/1.1, a known length): unless the request or the answer says "close". HTTP/1.0 connections
// stay open only when the answer says "Keep-Alive", which no answer here does.
bool staysOpen(SoupServerMessage* message)
{
    return soup_server_message_get_http_version(message) == SOUP_HTTP_1_1
           && !soup_message_headers_header_contains(soup_server_message_get_request_headers(message), "Connection",
                                                    "close")
           && !soup_message_headers_header_contains(soup_server_message_get_response_headers(message), "Connection",
                                                    "close");
}

// An answer that we write ourselves, on a connection taken back from libsoup at a request's
// headers; the connection closes after it, once what the client still sends has been drained.
struct DirectAnswer {
    std::string head;
    GBytes* body = nullptr;  // or none
    GOutputVector parts[2] = {};
    size_t next = 0;  // the first part not yet written whole
    size_t count = 0;
    std::unique_ptr<char[]> drainBuffer;
    size_t drained = 0;
    gint64 drainEnd = 0;  // set once the answer is written

    DirectAnswer() = default;
    ~DirectAnswer()
    {
        if (body)
            g_bytes_unref(body);
    }
    DirectAnswer(const DirectAnswer&) = delete;
    DirectAnswer& operator=(const DirectAnswer&) = delete;

    // Past what a partial write took.
    void advance(gsize written)
    {
        for (; next < count && written >= parts[next].size; ++next)
            written -= parts[next].size;
        if (next < count) {
            parts[next].buffer = static_cast<const char*>(parts[next].buffer) + written;
            parts[next].size -= written;
        }
    }
};

// A connection this server accepted, from its accept until it is freed. libsoup is handed it for
// one request at a time: libsoup 3.2 lets go of a kept connection only through its own close or a
// steal, and a connection that waits for a further request is one it never closes when the client
// goes. So after each answer on a connection that stays open the connection is taken back, and it
// waits for the next request (or its client's close) on our own watch. libsoup's messages know it by
// its remote address, the object handed to libsoup.
struct Connection {
    enum class Phase {
        Waiting,  // for a request's first bytes, on our watch
        Libsoup,  // libsoup reads the request and answers it
        Direct,   // our own answer, then the drain
    };

    Site& site;
    GSocketConnection* stream;
    GSocket* socket;  // the stream's
    LocalPagePushbackInput* input;
    GIOStream* served;  // what libsoup is handed: `input` and the stream's output
    GSocketAddress* local;
    GSocketAddress* remote;
    // The descriptor's watch while the connection waits, and the time limits.
    GSource* source = nullptr;
    gpointer watch = nullptr;  // the descriptor in the source, until it is closed
    bool watching = true;
    Phase phase = Phase::Waiting;
    bool answering = false;  // from a request's headers to the end of its answer
    bool withLibsoup = false;
    bool pending = false;  // a write or read of our own answer is under way
    bool open = true;
    bool finished = false;  // to be freed
    gint64 lastProgress;
    std::list<Connection*>::iterator place;  // in site.open while open
    std::unique_ptr<DirectAnswer> answer;
    GCancellable* cancellable = nullptr;  // of our own answer

    struct Source {
        GSource base;
        Connection* connection;
    };

    Connection(Site& site, GSocketConnection* stream, GSocketAddress* local, GSocketAddress* remote)
        : site(site), stream(stream), socket(g_socket_connection_get_socket(stream)), local(local), remote(remote)
    {
        site.connections.insert(this);
        try {
            place = site.open.insert(site.open.end(), this);
        } catch (...) {
            site.connections.erase(this);
            throw;
        }
        g_object_ref(stream);
        g_object_ref(local);
        g_object_ref(remote);
        g_object_set_qdata(G_OBJECT(remote), connectionQuark(), this);
        input = pushbackInputNew(g_io_stream_get_input_stream(G_IO_STREAM(stream)));
        onInputClosed(input, &Connection::closedByLibsoup, this);
        served = g_simple_io_stream_new(G_INPUT_STREAM(input), g_io_stream_get_output_stream(G_IO_STREAM(stream)));
        lastProgress = g_get_monotonic_time();
        static GSourceFuncs funcs = {nullptr, nullptr, &Connection::dispatch, nullptr, nullptr, nullptr};
        source = g_source_new(&funcs, sizeof(Source));
        reinterpret_cast<Source*>(source)->connection = this;
        watch = g_source_add_unix_fd(source, g_socket_get_fd(socket), G_IO_IN);
        g_source_set_ready_time(source, deadline());
        // Not blocked while it is dispatched (it never runs the context itself): the main loop
        // would take the descriptor out of its poll set and put it back, each change waking it.
        g_source_set_can_recurse(source, TRUE);
        g_source_attach(source, site.context);
    }
    ~Connection()
    {
        leavePlace();
        site.connections.erase(this);
        g_source_destroy(source);
        g_source_unref(source);
        onInputClosed(input, nullptr, nullptr);
        g_object_set_qdata(G_OBJECT(remote), connectionQuark(), nullptr);
        g_object_unref(served);
        g_object_unref(input);
        if (cancellable)
            g_object_unref(cancellable);
        g_object_unref(stream);  // closes it, should it still be open
        g_object_unref(local);
        g_object_unref(remote);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static Connection* of(SoupServerMessage* message)
    {
        GSocketAddress* remote = soup_server_message_get_remote_address(message);
        return remote ? static_cast<Connection*>(g_object_get_qdata(G_OBJECT(remote), connectionQuark())) : nullptr;
    }

    // A request's headers have their time from the connection's start or the end of the previous
    // answer; an answer has its time from its last progress.
    gint64 deadline() const
    {
        if (phase == Phase::Direct && answer->drainEnd)
            return answer->drainEnd;
        return lastProgress + microseconds(answering ? site.limits.answerStallTime : site.limits.headerTime);
    }

    // The source is woken at the deadline or before; a later deadline is taken up when it wakes.
    void armDeadline()
    {
        const gint64 due = deadline();
        const gint64 armed = g_source_get_ready_time(source);
        if (armed < 0 || due < armed)
            g_source_set_ready_time(source, due);
    }

    // It moves to the end of the line of connections that would make room.
    void progress()
    {
        lastProgress = g_get_monotonic_time();
        if (open)
            site.open.splice(site.open.end(), site.open, place);
    }

    void leavePlace()
    {
        if (!open)
            return;
        open = false;
        site.open.erase(place);
    }

    // Our watch is turned off only once the descriptor is ready while the connection is not ours:
    // most requests are read and answered without the watch ever changing.
    void watchDescriptor(bool on)
    {
        if (watch && watching != on) {
            g_source_modify_unix_fd(source, watch, on ? G_IO_IN : GIOCondition(0));
            watching = on;
        }
    }

    // Closes it: its place is free at once, and it is freed once nothing holds it any more.
    void close()
    {
        if (!open)
            return;
        leavePlace();
        if (withLibsoup) {
            // libsoup lets go of a connection only through its own close: it sees the end of the
            // stream (or fails to write) and closes it, and closedByLibsoup then ends it.
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            return;
        }
        if (pending) {
            g_cancellable_cancel(cancellable);  // the completion ends it
            return;
        }
        end();
    }

    // Nothing holds the connection any more: the descriptor is closed, the rest freed soon.
    void end()
    {
        leavePlace();
        if (watch) {
            g_source_remove_unix_fd(source, watch);
            watch = nullptr;
        }
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
        finished = true;
        g_source_set_ready_time(source, 0);
    }

    static void closedByLibsoup(gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        connection->withLibsoup = false;
        connection->end();
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer)
    {
        Connection* connection = reinterpret_cast<Source*>(source)->connection;
        bool keep = false;
        platform::guardCallback([&] { keep = connection->wake(); }, [&](const char*) { connection->close(); });
        if (!keep && connection->finished) {
            delete connection;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    // False once it is to be freed.
    bool wake()
    {
        if (finished)
            return false;
        const GIOCondition ready = watch ? g_source_query_unix_fd(source, watch) : GIOCondition(0);
        if (open && g_get_monotonic_time() >= deadline())
            close();
        else if (open && phase == Phase::Waiting && (ready || pushedBack(input) > 0))
            readRequest();
        else if (ready)
            watchDescriptor(false);
        if (finished)
            return false;
        // A later time is taken up when the source wakes at the earlier one.
        const gint64 next = nextWake();
        const gint64 armed = g_source_get_ready_time(source);
        if (next >= 0 && (armed < 0 || next < armed || armed <= g_source_get_time(source)))
            g_source_set_ready_time(source, next);
        return true;
    }

    gint64 nextWake() const
    {
        if (!open)
            return -1;
        if (phase == Phase::Waiting && pushedBack(input) > 0)
            return 0;  // the next request is here already
        return deadline();
    }

    // A request's first bytes, or the client's close.
    void readRequest()
    {
        if (pushedBack(input) == 0) {
            char bytes[kFirstRead];
            GError* error = nullptr;
            const gssize got = g_socket_receive_with_blocking(socket, bytes, sizeof bytes, FALSE, nullptr, &error);
            if (got < 0) {
                const bool none = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_error_free(error);
                if (!none)
                    close();
                return;
            }
            if (got == 0) {
                close();
                return;
            }
            pushBack(input, bytes, static_cast<size_t>(got));
        }
        phase = Phase::Libsoup;
        withLibsoup = true;
        // libsoup may read, answer and give the connection back before this returns.
        soup_server_accept_iostream(site.server, served, local, remote, nullptr);
    }

    void headersCame()
    {
        answering = true;
        progress();
        armDeadline();
    }

    // Taken back from libsoup at the end of an answer on a connection that stays open; libsoup
    // closes any other itself.
    void answerWritten(SoupServerMessage* message)
    {
        answering = false;
        progress();
        if (!open || !staysOpen(message))
            return;
        g_object_ref(message);  // taking the connection back may free the message
        GIOStream* taken = soup_server_message_steal_connection(message);
        g_object_unref(message);
        if (!taken)
            return;  // libsoup closed it
        withLibsoup = false;
        phase = Phase::Waiting;
        const std::unique_ptr<GIOStream, decltype(&g_object_unref)> wrapper(taken, &g_object_unref);
        const std::string readAhead = takeReadAhead(taken);
        pushBack(input, readAhead.data(), readAhead.size());
        watchDescriptor(true);
        armDeadline();
        if (pushedBack(input) > 0)
            g_source_set_ready_time(source, 0);
    }

    // What libsoup's reader holds beyond the request it has read (a client may send requests
    // without waiting for the answers). Our input is held meanwhile, so that only that comes.
    std::string takeReadAhead(GIOStream* taken)
    {
        std::string bytes;
        GInputStream* reader = g_io_stream_get_input_stream(taken);
        if (!G_IS_POLLABLE_INPUT_STREAM(reader))
            return bytes;
        struct Hold {
            LocalPagePushbackInput* input;
            explicit Hold(LocalPagePushbackInput* input) : input(input) { holdInput(input, true); }
            ~Hold() { holdInput(input, false); }
        } hold(input);
        char part[kTakeBackPart];
        gssize got;
        while ((got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(reader), part, sizeof part,
                                                               nullptr, nullptr))
               > 0)
            bytes.append(part, static_cast<size_t>(got));
        return bytes;
    }

    // Taken back at a request's headers, to be answered by us.
    void answerDirectly(std::unique_ptr<DirectAnswer> direct)
    {
        withLibsoup = false;
        phase = Phase::Direct;
        answer = std::move(direct);
        if (!open) {
            end();
            return;
        }
        answer->drainBuffer = std::make_unique<char[]>(kDrainBuffer);
        cancellable = g_cancellable_new();
        writeAnswer();
    }

    void writeAnswer()
    {
        pending = true;
        g_output_stream_writev_async(g_io_stream_get_output_stream(G_IO_STREAM(stream)), answer->parts + answer->next,
                                     answer->count - answer->next, G_PRIORITY_DEFAULT, cancellable,
                                     &Connection::written, this);
    }

    static void written(GObject* output, GAsyncResult* result, gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        DirectAnswer& answer = *connection->answer;
        connection->pending = false;
        gsize count = 0;
        // A client gone, the time or a stop: the connection closes at once.
        if (!g_output_stream_writev_finish(G_OUTPUT_STREAM(output), result, &count, nullptr) || !connection->open) {
            connection->end();
            return;
        }
        connection->progress();
        answer.advance(count);
        if (answer.next < answer.count) {
            connection->writeAnswer();
            return;
        }
        // The end of the answer follows it; the client's unread bytes are dropped until it has had
        // the time to read the answer.
        g_socket_shutdown(connection->socket, FALSE, TRUE, nullptr);
        answer.drainEnd = g_get_monotonic_time() + kDrainUs;
        connection->armDeadline();
        connection->drain();
    }

    void drain()
    {
        if (answer->drained >= kDrainBytes)
            return;  // the rest waits for the time
        pending = true;
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(stream)), answer->drainBuffer.get(),
                                  kDrainBuffer, G_PRIORITY_DEFAULT, cancellable, &Connection::drainRead, this);
    }

    static void drainRead(GObject* input, GAsyncResult* result, gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        connection->pending = false;
        const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(input), result, nullptr);
        // The client's end, an error, the time or a stop.
        if (got <= 0 || !connection->open) {
            connection->end();
            return;
        }
        connection->answer->drained += static_cast<size_t>(got);
        connection->drain();
    }
};

bool equalsIgnoringCase(std::string_view text, std::string_view expected)
{
    return text.size() == expected.size() && g_ascii_strncasecmp(text.data(), expected.data(), text.size()) == 0;
}

// The server's own names: any other name that reaches it is one that a web site has pointed at
// loopback, to read the page. The IPv6 address stands in brackets in a Host header, bare in a URI.
bool isOwnName(std::string_view name, std::string_view ipv6Loopback)
{
    return equalsIgnoringCase(name, "localhost") || name == "127.0.0.1" || name == ipv6Loopback;
}

// A Host header: "name" or "name:port", an IPv6 name in brackets; no port means HTTP's 80.
bool isOwnHost(std::string_view host, uint16_t ownPort)
{
    std::string_view name = host;
    unsigned port = 80;
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        name = host.substr(0, colon);
        const std::string_view digits = host.substr(colon + 1);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return false;
    }
    return isOwnName(name, "[::1]") && port == ownPort;
}

uint16_t localPort(SoupServerMessage* message)
{
    GSocketAddress* local = soup_server_message_get_local_address(message);
    return G_IS_INET_SOCKET_ADDRESS(local) ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)) : 0;
}

// Addressed to this server: the one Host header and, for a request line in absolute form, its URI
// name this server. libsoup builds the URI of any other request line from the Host header.
bool isAddressedHere(SoupServerMessage* message)
{
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    int hosts = 0;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char*, gpointer count) {
            if (g_ascii_strcasecmp(name, "Host") == 0)
                ++*static_cast<int*>(count);
        },
        &hosts);
    const char* host = soup_message_headers_get_one(headers, "Host");
    const uint16_t port = localPort(message);
    if (hosts != 1 || !host || !isOwnHost(host, port))
        return false;
    GUri* uri = soup_server_message_get_uri(message);
    const char* uriHost = uri ? g_uri_get_host(uri) : nullptr;
    const int uriPort = uri ? g_uri_get_port(uri) : -1;
    return uriHost && isOwnName(uriHost, "::1") && (uriPort == -1 ? 80 : uriPort) == port;
}

bool announcesBody(SoupServerMessage* message)
{
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_NONE:
        return false;
    case SOUP_ENCODING_CONTENT_LENGTH:
        // libsoup gives -1 for "-1" and for lengths beyond its range: only 0 is no body.
        return soup_message_headers_get_content_length(headers) != 0;
    default:
        return true;
    }
}

bool isGetOrHead(SoupServerMessage* message)
{
    const char* method = soup_server_message_get_method(message);
    return method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
}

// The headers as "Name: value" lines. The walk is C code: an exception waits until it is over.
std::string headerLines(SoupMessageHeaders* headers)
{
    struct Walk {
        std::string lines;
        std::exception_ptr failure;
    } walk;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            auto& walk = *static_cast<Walk*>(data);
            if (walk.failure)
                return;
            platform::guardCallback(
                [&] {
                    walk.lines += name;
                    walk.lines += ": ";
                    walk.lines += value;
                    walk.lines += "\r\n";
                },
                [&](const char*) { walk.failure = std::current_exception(); });
        },
        &walk);
    if (walk.failure)
        std::rethrow_exception(walk.failure);
    return std::move(walk.lines);
}

// Answers with the status (and the page, when given) at the headers: libsoup's reader would read the
// whole body into memory before any answer, so the connection is taken back, answered and closed
// with the body unread.
void answerAndClose(SoupServerMessage* message, guint status, const char* reason, GBytes* page, Connection& connection)
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);  // has libsoup's Date
    if (page)
        soup_message_headers_replace(headers, "Content-Type", kContentType);
    soup_message_headers_set_content_length(headers, page ? g_bytes_get_size(page) : 0);
    soup_message_headers_replace(headers, "Connection", "close");
    auto answer = std::make_unique<DirectAnswer>();
    answer->head = soup_server_message_get_http_version(message) == SOUP_HTTP_1_0 ? "HTTP/1.0 " : "HTTP/1.1 ";
    answer->head += std::to_string(status) + " " + reason + "\r\n";
    answer->head += headerLines(headers);
    answer->head += "\r\n";
    if (page && soup_server_message_get_method(message) != SOUP_METHOD_HEAD)
        answer->body = g_bytes_ref(page);
    answer->parts[answer->count++] = {answer->head.data(), answer->head.size()};
    if (answer->body)
        answer->parts[answer->count++] = {g_bytes_get_data(answer->body, nullptr), g_bytes_get_size(answer->body)};

    // Should the connection be gone already, libsoup answers a refusal itself, never with the page.
    if (!page && soup_server_message_get_status(message) == 0)
        soup_server_message_set_status(message, status, reason);
    g_object_ref(message);  // taking the connection back may free the message
    GIOStream* taken = soup_server_message_steal_connection(message);
    g_object_unref(message);
    if (!taken)
        return;             // libsoup closed it
    g_object_unref(taken);  // libsoup's wrapper: the connection's own streams carry the answer
    connection.answerDirectly(std::move(answer));
}

// Everything that does not get the page in the usual way is answered here.
void answerAtHeaders(SoupServerMessage* message, Connection& connection)
{
    const guint refused = soup_server_message_get_status(message);  // libsoup's own refusal, e.g. 400
    if (refused != 0) {
        if (announcesBody(message))
            answerAndClose(message, refused, soup_server_message_get_reason_phrase(message), nullptr, connection);
        return;
    }
    if (!isAddressedHere(message))
        answerAndClose(message, SOUP_STATUS_MISDIRECTED_REQUEST, "Misdirected Request", nullptr, connection);
    else if (!isGetOrHead(message))
        answerAndClose(message, SOUP_STATUS_NOT_IMPLEMENTED, "Not Implemented", nullptr, connection);
    else if (announcesBody(message))
        answerAndClose(message, SOUP_STATUS_OK, "OK", connection.site.page, connection);
    // Otherwise localPageHandler answers, and the connection stays open unless the request says not.
}

// At the headers of every request, before any body byte is read.
void headersRead(SoupServerMessage* message, gpointer)
{
    Connection* connection = Connection::of(message);
    if (!connection)
        return;
    connection->headersCame();
    platform::guardCallback([&] { answerAtHeaders(message, *connection); },
                            // No answer could be made: the connection ends, its body unread.
                            [&](const char*) { connection->close(); });
}

// Some of the answer went out.
void answerProgressed(SoupServerMessage* message, gpointer)
{
    if (Connection* connection = Connection::of(message))
        connection->progress();
}

void answerWritten(SoupServerMessage* message, gpointer)
{
    if (Connection* connection = Connection::of(message))
        platform::guardCallback([&] { connection->answerWritten(message); }, [&](const char*) { connection->close(); });
}

// Connected after libsoup's own reaction to the headers, which sets the date and any refusal.
void requestStarted(SoupServer*, SoupServerMessage* message, gpointer)
{
    g_signal_connect(message, "got-headers", G_CALLBACK(headersRead), nullptr);
    g_signal_connect(message, "wrote-headers", G_CALLBACK(answerProgressed), nullptr);
    g_signal_connect(message, "wrote-body-data", G_CALLBACK(answerProgressed), nullptr);
    g_signal_connect(message, "wrote-body", G_CALLBACK(answerWritten), nullptr);
}

// localPageHandler: a GET or HEAD addressed here without a body (headersRead answered every other
// request); every path and query gets the page, libsoup leaves the body out for HEAD.
void localPageHandler(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data)
{
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type", kContentType);
    GBytes* page = static_cast<Site*>(data)->page;
    if (g_bytes_get_size(page) > 0)  // libsoup refuses to append nothing
        soup_message_body_append_bytes(soup_server_message_get_response_body(message), page);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

// Takes a new connection; at the cap, the open connection that has made no progress for longest
// (waiting for a request, still without its headers, or its answer stalled) makes room for it.
void admit(Site& site, GSocket* accepted)
{
    GSocketConnection* stream = g_socket_connection_factory_create_connection(accepted);
    g_object_unref(accepted);
    GSocketAddress* local = g_socket_connection_get_local_address(stream, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(stream, nullptr);
    bool taken = false;
    if (local && remote && site.limits.connections > 0) {
        if (site.open.size() >= site.limits.connections)
            site.open.front()->close();
        taken = platform::guardCallback([&] { new Connection(site, stream, local, remote); }, [](const char*) {});
    }
    if (!taken)
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    if (local)
        g_object_unref(local);
    if (remote)
        g_object_unref(remote);
    g_object_unref(stream);
}

// A listening socket of ours: libsoup's own listener stops for good at its first failed accept.
struct Listener {
    Site& site;
    GSocket* socket;
    GSource* watch = nullptr;
    GSource* retry = nullptr;

    Listener(Site& site, GSocket* socket) : site(site), socket(socket) { watchForConnections(); }
    ~Listener()
    {
        dropSource(watch);
        dropSource(retry);
        g_socket_close(socket, nullptr);
        g_object_unref(socket);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void watchForConnections()
    {
        watch = g_socket_create_source(socket, G_IO_IN, nullptr);
        g_source_set_callback(watch, G_SOURCE_FUNC(&Listener::acceptWaiting), this, nullptr);
        g_source_attach(watch, site.context);
    }

    static gboolean acceptWaiting(GSocket* socket, GIOCondition, gpointer data)
    {
        auto* listener = static_cast<Listener*>(data);
        for (;;) {
            GError* error = nullptr;
            GSocket* accepted = g_socket_accept(socket, nullptr, &error);
            if (accepted) {
                admit(listener->site, accepted);
                continue;
            }
            const bool none = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (none)
                return G_SOURCE_CONTINUE;
            g_source_unref(listener->watch);  // removed on return
            listener->watch = nullptr;
            listener->retry = attachTimeout(listener->site, kAcceptRetryMs, &Listener::acceptAgain, listener);
            return G_SOURCE_REMOVE;
        }
    }

    static gboolean acceptAgain(gpointer data)
    {
        auto* listener = static_cast<Listener*>(data);
        g_source_unref(listener->retry);  // removed on return
        listener->retry = nullptr;
        listener->watchForConnections();
        return G_SOURCE_REMOVE;
    }
};

// A listening socket on the address, or the errno of what failed.
struct Listening {
    GSocket* socket = nullptr;
    int error = 0;
};

Listening listenOn(int family, uint16_t port)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto& address = reinterpret_cast<sockaddr_in&>(storage);
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof address;
    } else {
        auto& address = reinterpret_cast<sockaddr_in6&>(storage);
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        size = sizeof address;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {nullptr, errno};
    const int on = 1;
    // Connections of an earlier server in TIME_WAIT must not keep the port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // the answers' accepted sockets inherit it
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, kBacklog) != 0) {
        const int error = errno;
        close(fd);
        return {nullptr, error};
    }
    GSocket* socket = g_socket_new_from_fd(fd, nullptr);
    if (!socket) {
        close(fd);
        return {nullptr, EINVAL};
    }
    g_socket_set_blocking(socket, FALSE);
    return {socket, 0};
}

}  // namespace

struct LocalPageServer::Loop {
    Site site;
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::thread thread;
    std::atomic<bool> listening{false};

    // Tasks for the server's context. They pass through our own lock, not only GLib's, so that a
    // thread checker sees the hand-over.
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<std::function<void()>> pending;

    static gboolean runPending(gpointer data)
    {
        auto* loop = static_cast<Loop*>(data);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(loop->mutex);
            tasks.swap(loop->pending);
        }
        for (const auto& task : tasks)
            task();
        return G_SOURCE_REMOVE;
    }

    // Runs the task on the server's context and waits for it; what it throws is thrown here.
    void runOnContext(const std::function<void()>& task)
    {
        bool done = false;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex);
            pending.push_back([&] {
                platform::guardCallback(task, [&](const char*) { failure = std::current_exception(); });
                std::lock_guard doneLock(mutex);
                done = true;
                finished.notify_all();
            });
        }
        g_main_context_invoke(context, &Loop::runPending, this);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
        if (failure)
            std::rethrow_exception(failure);
    }

    void run(std::promise<void>& created)
    {
        // Owned from the start, so that no other thread's invoke runs inline before the loop runs.
        g_main_context_acquire(context);
        g_main_context_push_thread_default(context);
        // The server binds itself to the thread-default context at creation. It has no listener
        // of its own: it is handed each request's connection, and closes any that it does not keep.
        site.server = soup_server_new(nullptr, nullptr);
        g_signal_connect(site.server, "request-started", G_CALLBACK(requestStarted), nullptr);
        soup_server_add_handler(site.server, nullptr, localPageHandler, &site, nullptr);
        created.set_value();
        g_main_loop_run(mainLoop);
        // Let go of the cancelled answers and of the connections that were closed.
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (Connection* connection : std::set<Connection*>(site.connections))
            delete connection;
        g_object_unref(site.server);
        site.server = nullptr;
        g_main_context_pop_thread_default(context);
        g_main_context_release(context);
    }
};

LocalPageServer::LocalPageServer(std::string page, ServerLimits limits) : loop_(std::make_unique<Loop>())
{
    loop_->site.page = g_bytes_new(page.data(), page.size());
    loop_->site.limits = limits;
    loop_->context = g_main_context_new();
    loop_->site.context = loop_->context;
    loop_->mainLoop = g_main_loop_new(loop_->context, FALSE);
    std::promise<void> created;
    loop_->thread = std::thread([this, &created] { loop_->run(created); });
    created.get_future().wait();
}

LocalPageServer::~LocalPageServer()
{
    stop();
    g_main_loop_unref(loop_->mainLoop);
    g_main_context_unref(loop_->context);
    g_bytes_unref(loop_->site.page);
}

bool LocalPageServer::listen(uint16_t port, std::string* failure)
{
    if (!loop_->thread.joinable())
        return false;
    std::string why;
    loop_->runOnContext([&] {
        const Listening ipv4 = listenOn(AF_INET, port);
        // A machine without ::1 serves 127.0.0.1 alone; ::1 held by another program is a failure,
        // or the browser could be handed to that program.
        const Listening ipv6 = ipv4.socket ? listenOn(AF_INET6, port) : Listening{};
        const bool ipv6Absent = ipv6.error == EADDRNOTAVAIL || ipv6.error == EAFNOSUPPORT;
        if (!ipv4.socket)
            why = "127.0.0.1:" + std::to_string(port) + ": " + g_strerror(ipv4.error);
        else if (!ipv6.socket && !ipv6Absent)
            why = "[::1]:" + std::to_string(port) + ": " + g_strerror(ipv6.error);
        for (GSocket* socket : {ipv4.socket, ipv6.socket}) {
            if (socket && why.empty())
                loop_->listeners.push_back(std::make_unique<Listener>(loop_->site, socket));
            else if (socket)
                g_object_unref(socket);  // closes it
        }
    });
    if (failure)
        *failure = why;
    if (why.empty())
        loop_->listening = true;
    return why.empty();
}

bool LocalPageServer::listening() const
{
    return loop_->listening;
}

void LocalPageServer::stop()
{
    loop_->listening = false;
    if (!loop_->thread.joinable())
        return;
    loop_->runOnContext([&] {
        loop_->listeners.clear();
        // libsoup closes the connections it holds; the others are closed here.
        soup_server_disconnect(loop_->site.server);
        for (Connection* connection : std::set<Connection*>(loop_->site.connections))
            connection->close();
        g_main_loop_quit(loop_->mainLoop);
    });
    loop_->thread.join();
}

}  // namespace localpage
