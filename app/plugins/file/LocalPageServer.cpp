#include "LocalPageServer.h"

#include <libsoup/soup.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace localpage {
namespace {

constexpr const char* kContentType = "text/html; charset=utf-8";

// localPageHandler: every path and query gets the page; libsoup leaves the body out for HEAD.
void localPageHandler(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data)
{
    const char* method = soup_server_message_get_method(message);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_IMPLEMENTED, nullptr);
        return;
    }
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type", kContentType);
    auto* page = static_cast<GBytes*>(data);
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
    GBytes* page = nullptr;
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
        soup_server_add_handler(server, nullptr, localPageHandler, page, nullptr);
        created.set_value();
        g_main_loop_run(mainLoop);
        g_object_unref(server);
        server = nullptr;
        // Let go of what the disconnected connections still had queued.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_release(context);
    }
};

LocalPageServer::LocalPageServer(std::string page) : loop_(std::make_unique<Loop>())
{
    loop_->page = g_bytes_new(page.data(), page.size());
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
    g_bytes_unref(loop_->page);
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
        g_main_loop_quit(loop_->mainLoop);
    });
    loop_->thread.join();
}

}  // namespace localpage
