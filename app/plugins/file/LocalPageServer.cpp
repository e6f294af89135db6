#include "LocalPageServer.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <charconv>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace localpage {
namespace {

constexpr const char* kContentType = "text/html; charset=utf-8";

// What the handlers share; touched only on the server's thread.
struct Site {
    GBytes* page = nullptr;
    // Cancelled at stop: ends the answers still being written on connections taken over from libsoup.
    GCancellable* stopping = nullptr;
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
        return soup_message_headers_get_content_length(headers) > 0;
    default:
        return true;
    }
}

bool isGetOrHead(SoupServerMessage* message)
{
    const char* method = soup_server_message_get_method(message);
    return method == SOUP_METHOD_GET || method == SOUP_METHOD_HEAD;
}

// An answer written on a connection taken over from libsoup; the connection closes after it.
struct DirectAnswer {
    GIOStream* stream = nullptr;
    std::string head;
    GBytes* body = nullptr;  // or none
    GOutputVector parts[2] = {};

    ~DirectAnswer()
    {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        if (body)
            g_bytes_unref(body);
    }

    static void written(GObject* output, GAsyncResult* result, gpointer data)
    {
        // A client gone or a stop changes nothing: the connection closes either way.
        g_output_stream_writev_all_finish(G_OUTPUT_STREAM(output), result, nullptr, nullptr);
        delete static_cast<DirectAnswer*>(data);
    }
};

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
    auto answer = std::make_unique<DirectAnswer>();
    answer->head = soup_server_message_get_http_version(message) == SOUP_HTTP_1_0 ? "HTTP/1.0 " : "HTTP/1.1 ";
    answer->head += std::to_string(status) + " " + reason + "\r\n";
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer head) {
            *static_cast<std::string*>(head) += std::string(name) + ": " + value + "\r\n";
        },
        &answer->head);
    answer->head += "\r\n";
    if (page && soup_server_message_get_method(message) != SOUP_METHOD_HEAD)
        answer->body = g_bytes_ref(page);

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
    DirectAnswer* writing = answer.release();  // until written
    g_output_stream_writev_all_async(g_io_stream_get_output_stream(writing->stream), writing->parts, count,
                                     G_PRIORITY_DEFAULT, site.stopping, &DirectAnswer::written, writing);
}

// At the headers of every request, before any body byte is read: everything that does not get the
// page in the usual way is answered here.
void headersRead(SoupServerMessage* message, gpointer data)
{
    Site& site = *static_cast<Site*>(data);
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

// Connected after libsoup's own reaction to the headers, which sets the date and any refusal.
void requestStarted(SoupServer*, SoupServerMessage* message, gpointer site)
{
    g_signal_connect(message, "got-headers", G_CALLBACK(headersRead), site);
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

bool listenOn(SoupServer* server, const char* address, uint16_t port)
{
    GInetAddress* inet = g_inet_address_new_from_string(address);
    GSocketAddress* socketAddress = g_inet_socket_address_new(inet, port);
    const bool listening = soup_server_listen(server, socketAddress, SoupServerListenOptions(0), nullptr);
    g_object_unref(socketAddress);
    g_object_unref(inet);
    return listening;
}

}  // namespace

struct LocalPageServer::Loop {
    Site site;
    GMainContext* context = nullptr;
    GMainLoop* mainLoop = nullptr;
    SoupServer* server = nullptr;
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

    // Runs the task on the server's context and waits for it.
    void runOnContext(const std::function<void()>& task)
    {
        bool done = false;
        {
            std::lock_guard lock(mutex);
            pending.push_back([&] {
                task();
                std::lock_guard doneLock(mutex);
                done = true;
                finished.notify_all();
            });
        }
        g_main_context_invoke(context, &Loop::runPending, this);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
    }

    void run(std::promise<void>& created)
    {
        // Owned from the start, so that no other thread's invoke runs inline before the loop runs.
        g_main_context_acquire(context);
        g_main_context_push_thread_default(context);
        // The server binds itself to the thread-default context at creation.
        server = soup_server_new(nullptr, nullptr);
        g_signal_connect(server, "request-started", G_CALLBACK(requestStarted), &site);
        soup_server_add_handler(server, nullptr, localPageHandler, &site, nullptr);
        created.set_value();
        g_main_loop_run(mainLoop);
        g_object_unref(server);
        server = nullptr;
        // Let go of what the disconnected connections still had queued, and of the cancelled answers.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_release(context);
    }
};

LocalPageServer::LocalPageServer(std::string page) : loop_(std::make_unique<Loop>())
{
    loop_->site.page = g_bytes_new(page.data(), page.size());
    loop_->site.stopping = g_cancellable_new();
    loop_->context = g_main_context_new();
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
    g_object_unref(loop_->site.stopping);
    g_bytes_unref(loop_->site.page);
}

bool LocalPageServer::listen(uint16_t port)
{
    if (!loop_->thread.joinable())
        return false;
    bool listening = false;
    loop_->runOnContext([&] {
        const bool ipv4 = listenOn(loop_->server, "127.0.0.1", port);
        const bool ipv6 = listenOn(loop_->server, "::1", port);
        listening = ipv4 || ipv6;
    });
    return listening;
}

void LocalPageServer::stop()
{
    if (!loop_->thread.joinable())
        return;
    loop_->runOnContext([&] {
        soup_server_disconnect(loop_->server);
        g_cancellable_cancel(loop_->site.stopping);
        g_main_loop_quit(loop_->mainLoop);
    });
    loop_->thread.join();
}

}  // namespace localpage
