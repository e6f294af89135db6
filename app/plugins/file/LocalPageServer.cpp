#include "LocalPageServer.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CallbackGuard.h"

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
constexpr guint kDrainMs = 2000;
constexpr size_t kDrainBytes = size_t(1) << 20;
constexpr size_t kDrainBuffer = 64 * 1024;

struct Connection;
struct DirectAnswer;

// What the handlers share; touched only on the server's thread.
struct Site {
    GBytes* page = nullptr;
    ServerLimits limits;
    GMainContext* context = nullptr;
    SoupServer* server = nullptr;
    std::set<Connection*> connections;  // accepted, descriptor not yet closed
    std::set<DirectAnswer*> answers;    // being written or drained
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

// A connection this server accepted, from its accept until its stream is finalized (which closes
// its descriptor). libsoup's messages know it by its remote address, the object handed to libsoup.
struct Connection {
    Site& site;
    GSocketConnection* stream;  // held by libsoup, or by an answer that took it over
    GSocketAddress* remote;
    GSource* headerTimer = nullptr;

    Connection(Site& site, GSocketConnection* stream, GSocketAddress* remote)
        : site(site), stream(stream), remote(remote)
    {
        site.connections.insert(this);
        g_object_ref(remote);
        g_object_set_qdata(G_OBJECT(remote), connectionQuark(), this);
        g_object_weak_ref(G_OBJECT(stream), &Connection::released, this);
    }
    ~Connection()
    {
        dropSource(headerTimer);
        g_object_set_qdata(G_OBJECT(remote), connectionQuark(), nullptr);
        g_object_unref(remote);
        site.connections.erase(this);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static Connection* of(SoupServerMessage* message)
    {
        GSocketAddress* remote = soup_server_message_get_remote_address(message);
        return remote ? static_cast<Connection*>(g_object_get_qdata(G_OBJECT(remote), connectionQuark())) : nullptr;
    }

    GSocket* socket() const { return g_socket_connection_get_socket(stream); }

    // From now on, a request's headers have the time limit.
    void awaitHeaders()
    {
        dropSource(headerTimer);
        headerTimer = attachTimeout(site, static_cast<guint>(site.limits.headerTime.count()), &headersLate, this);
    }
    void headersCame() { dropSource(headerTimer); }

    bool isOpen() const { return !g_socket_is_closed(socket()); }

    // Closes it under libsoup, whose reads and writes then fail. libsoup itself lets go of a kept
    // connection that the client closes between requests only when the server goes.
    void close() { g_socket_close(socket(), nullptr); }

    // A stop with the stream still held somewhere: it is no longer followed.
    void forget()
    {
        g_object_weak_unref(G_OBJECT(stream), &Connection::released, this);
        delete this;
    }

    static gboolean headersLate(gpointer data)
    {
        auto* connection = static_cast<Connection*>(data);
        g_source_unref(connection->headerTimer);  // removed on return
        connection->headerTimer = nullptr;
        connection->close();
        return G_SOURCE_REMOVE;
    }
    static void released(gpointer data, GObject*) { delete static_cast<Connection*>(data); }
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

// An answer written on a connection taken over from libsoup; the connection closes after it, once
// what the client still sends has been drained.
struct DirectAnswer {
    Site& site;
    GIOStream* stream = nullptr;  // none until taken over
    GSocket* socket = nullptr;    // its socket, or none when unknown (then no drain)
    std::string head;
    GBytes* body = nullptr;  // or none
    GOutputVector parts[2] = {};
    std::unique_ptr<char[]> drainBuffer = std::make_unique<char[]>(kDrainBuffer);
    size_t drained = 0;
    GCancellable* cancellable = g_cancellable_new();
    GSource* drainTimer = nullptr;
    bool pending = false;  // a write or read under way, whose completion ends the answer once cancelled

    explicit DirectAnswer(Site& site) : site(site) { site.answers.insert(this); }
    ~DirectAnswer()
    {
        site.answers.erase(this);
        dropSource(drainTimer);
        if (stream) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        if (socket)
            g_object_unref(socket);
        if (body)
            g_bytes_unref(body);
        g_object_unref(cancellable);
    }
    DirectAnswer(const DirectAnswer&) = delete;
    DirectAnswer& operator=(const DirectAnswer&) = delete;

    void write(size_t count)
    {
        pending = true;
        g_output_stream_writev_all_async(g_io_stream_get_output_stream(stream), parts, count, G_PRIORITY_DEFAULT,
                                         cancellable, &DirectAnswer::written, this);
    }

    // Ends it now, or at the completion of what is under way (a stop, the drain's time).
    void end()
    {
        if (pending)
            g_cancellable_cancel(cancellable);
        else
            delete this;
    }

    void drain()
    {
        if (drained >= kDrainBytes)
            return;  // the rest waits for the time
        pending = true;
        g_input_stream_read_async(g_io_stream_get_input_stream(stream), drainBuffer.get(), kDrainBuffer,
                                  G_PRIORITY_DEFAULT, cancellable, &DirectAnswer::drainRead, this);
    }

    static void written(GObject* output, GAsyncResult* result, gpointer data)
    {
        auto* answer = static_cast<DirectAnswer*>(data);
        answer->pending = false;
        // A client gone or a stop: the connection closes at once.
        if (!g_output_stream_writev_all_finish(G_OUTPUT_STREAM(output), result, nullptr, nullptr) || !answer->socket
            || g_cancellable_is_cancelled(answer->cancellable)) {
            delete answer;
            return;
        }
        // The end of the answer follows it; the client's unread bytes are dropped until it has had
        // the time to read the answer.
        g_socket_shutdown(answer->socket, FALSE, TRUE, nullptr);
        answer->drainTimer = attachTimeout(answer->site, kDrainMs, &DirectAnswer::drainOver, answer);
        answer->drain();
    }

    static void drainRead(GObject* input, GAsyncResult* result, gpointer data)
    {
        auto* answer = static_cast<DirectAnswer*>(data);
        answer->pending = false;
        const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(input), result, nullptr);
        // The client's end, an error, the time or a stop.
        if (got <= 0 || g_cancellable_is_cancelled(answer->cancellable)) {
            delete answer;
            return;
        }
        answer->drained += static_cast<size_t>(got);
        answer->drain();
    }

    static gboolean drainOver(gpointer data)
    {
        auto* answer = static_cast<DirectAnswer*>(data);
        g_source_unref(answer->drainTimer);  // removed on return
        answer->drainTimer = nullptr;
        answer->end();
        return G_SOURCE_REMOVE;
    }
};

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
// whole body into memory before any answer, so the connection is taken over, answered and closed
// with the body unread.
void answerAndClose(SoupServerMessage* message, guint status, const char* reason, GBytes* page, Site& site)
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);  // has libsoup's Date
    if (page)
        soup_message_headers_replace(headers, "Content-Type", kContentType);
    soup_message_headers_set_content_length(headers, page ? g_bytes_get_size(page) : 0);
    soup_message_headers_replace(headers, "Connection", "close");
    auto answer = std::make_unique<DirectAnswer>(site);
    answer->head = soup_server_message_get_http_version(message) == SOUP_HTTP_1_0 ? "HTTP/1.0 " : "HTTP/1.1 ";
    answer->head += std::to_string(status) + " " + reason + "\r\n";
    answer->head += headerLines(headers);
    answer->head += "\r\n";
    if (page && soup_server_message_get_method(message) != SOUP_METHOD_HEAD)
        answer->body = g_bytes_ref(page);
    if (Connection* connection = Connection::of(message))
        answer->socket = G_SOCKET(g_object_ref(connection->socket()));

    // Should the connection be gone already, libsoup answers a refusal itself, never with the page.
    if (!page && soup_server_message_get_status(message) == 0)
        soup_server_message_set_status(message, status, reason);
    g_object_ref(message);  // taking the connection over may free the message
    answer->stream = soup_server_message_steal_connection(message);
    g_object_unref(message);
    if (!answer->stream)
        return;
    answer->parts[0] = {answer->head.data(), answer->head.size()};
    size_t count = 1;
    if (answer->body)
        answer->parts[count++] = {g_bytes_get_data(answer->body, nullptr), g_bytes_get_size(answer->body)};
    answer.release()->write(count);  // its own until it ends
}

// Everything that does not get the page in the usual way is answered here.
void answerAtHeaders(SoupServerMessage* message, Site& site)
{
    const guint refused = soup_server_message_get_status(message);  // libsoup's own refusal, e.g. 400
    if (refused != 0) {
        if (announcesBody(message))
            answerAndClose(message, refused, soup_server_message_get_reason_phrase(message), nullptr, site);
        return;
    }
    if (!isAddressedHere(message))
        answerAndClose(message, SOUP_STATUS_MISDIRECTED_REQUEST, "Misdirected Request", nullptr, site);
    else if (!isGetOrHead(message))
        answerAndClose(message, SOUP_STATUS_NOT_IMPLEMENTED, "Not Implemented", nullptr, site);
    else if (announcesBody(message))
        answerAndClose(message, SOUP_STATUS_OK, "OK", site.page, site);
    // Otherwise localPageHandler answers, on a connection that libsoup keeps alive.
}

// At the headers of every request, before any body byte is read.
void headersRead(SoupServerMessage* message, gpointer data)
{
    Site& site = *static_cast<Site*>(data);
    if (Connection* connection = Connection::of(message))
        connection->headersCame();
    platform::guardCallback([&] { answerAtHeaders(message, site); },
                            [&](const char*) {
                                // No answer could be made: the connection ends, its body unread.
                                if (Connection* connection = Connection::of(message))
                                    connection->close();
                            });
}

// A connection that stays open waits for the next request's headers from here on.
void answerFinished(SoupServerMessage* message, gpointer)
{
    if (Connection* connection = Connection::of(message))
        connection->awaitHeaders();
}

// Connected after libsoup's own reaction to the headers, which sets the date and any refusal.
void requestStarted(SoupServer*, SoupServerMessage* message, gpointer site)
{
    g_signal_connect(message, "got-headers", G_CALLBACK(headersRead), site);
    g_signal_connect(message, "finished", G_CALLBACK(answerFinished), site);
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

size_t openConnections(const Site& site)
{
    return std::count_if(site.connections.begin(), site.connections.end(),
                         [](const Connection* connection) { return connection->isOpen(); });
}

// Hands a new connection to libsoup, or closes it when the server holds as many as it may.
void admit(Site& site, GSocket* accepted)
{
    GSocketConnection* stream = g_socket_connection_factory_create_connection(accepted);
    g_object_unref(accepted);
    GSocketAddress* local = g_socket_connection_get_local_address(stream, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(stream, nullptr);
    Connection* connection = nullptr;
    if (local && remote && openConnections(site) < site.limits.connections)
        platform::guardCallback([&] { connection = new Connection(site, stream, remote); }, [](const char*) {});
    if (connection) {
        connection->awaitHeaders();
        soup_server_accept_iostream(site.server, G_IO_STREAM(stream), local, remote, nullptr);
    } else {
        g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    }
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
        // The server binds itself to the thread-default context at creation.
        site.server = soup_server_new(nullptr, nullptr);
        g_signal_connect(site.server, "request-started", G_CALLBACK(requestStarted), &site);
        soup_server_add_handler(site.server, nullptr, localPageHandler, &site, nullptr);
        // libsoup keeps a connection open for the next request only while it has a listener of its
        // own. It gets one that never has a connection to accept: one end of a socket pair whose
        // other end stays silent until the server is gone.
        int pair[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            if (GSocket* anchor = g_socket_new_from_fd(pair[0], nullptr)) {
                soup_server_listen_socket(site.server, anchor, SoupServerListenOptions(0), nullptr);
                g_object_unref(anchor);
            } else {
                close(pair[0]);
            }
        }
        created.set_value();
        g_main_loop_run(mainLoop);
        g_object_unref(site.server);
        site.server = nullptr;
        if (pair[1] >= 0)
            close(pair[1]);
        // Let go of what the disconnected connections still had queued, and of the cancelled answers.
        while (g_main_context_iteration(context, FALSE)) {
        }
        for (Connection* connection : std::set<Connection*>(site.connections))
            connection->forget();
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
    return why.empty();
}

void LocalPageServer::stop()
{
    if (!loop_->thread.joinable())
        return;
    loop_->runOnContext([&] {
        loop_->listeners.clear();
        soup_server_disconnect(loop_->site.server);
        for (DirectAnswer* answer : std::set<DirectAnswer*>(loop_->site.answers))
            answer->end();
        g_main_loop_quit(loop_->mainLoop);
    });
    loop_->thread.join();
}

}  // namespace localpage
