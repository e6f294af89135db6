// openBrowser: the page file's text served on loopback port 8080, one request of our own to it, then
// the address opened in the user's default browser. The server runs until the application becomes
// active again or the next openBrowser. The address is opened only while the server that the call
// started holds it: else the browser would show whatever another program answers there, or nothing.
#include <glib.h>
#include <libsoup/soup.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "CommandDelegate.h"
#include "Dispatch.h"
#include "FileUrl.h"
#include "NotificationCenter.h"
#include "PlatformException.h"
#include "PluginResult.h"
#include "QorAppFile.h"
#include "Quit.h"
#include "SystemLog.h"
#include "Workspace.h"

namespace {

constexpr const char* kLocalPageAddress = "http://localhost:8080";
constexpr uint16_t kServerPort = 8080;
constexpr const char* kStopQueueLabel = "stop_localhost_background_queue";
// Enough for a stop that is already running; a stop never takes long once it has started.
constexpr std::chrono::seconds kPortReleaseWait{2};
// Something else may hold the port and never answer: the action must still answer.
constexpr guint kProbeTimeoutSeconds = 10;

// Stop requests whose server has not yet let go of the port. A start waits for them, or it would
// nearly always find the port still held by the server it has just asked to stop.
class PendingStops {
public:
    void add()
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done()
    {
        std::lock_guard lock(mutex_);
        --count_;
        released_.notify_all();
    }
    void waitForNone(std::chrono::steady_clock::duration limit)
    {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, limit, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int count_ = 0;
};

PendingStops& pendingStops()
{
    static auto* stops = new PendingStops();  // stop tasks may still run while the process ends
    return *stops;
}

void stopLocalServerTask(const std::shared_ptr<localpage::LocalPageServer>& server)
{
    server->stop();
    platform::log("ローカルホスト終了");
    pendingStops().done();
}

// The page that the server answers: the whole file as UTF-8 text, or why it cannot be read.
struct PageText {
    std::string text;
    std::string error;
};

PageText readPage(const std::string& url)
{
    const std::optional<std::string> path = filesystem::pathForFileUrl(url);
    if (!path)
        return {"", "'" + url + "' is not a file URL"};
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path->c_str(), &contents, &length, &error)) {
        PageText failed{"", error->message};
        g_error_free(error);
        return failed;
    }
    std::string text(contents, length);
    g_free(contents);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return {"", "The file '" + *path + "' is not UTF-8 text"};
    return {std::move(text), ""};
}

// What each continuation step of openBrowser holds until it has run.
struct LocalPageOpening {
    std::string address;
    QorAppFile* plugin;
    shell::InvokedCommand command;
    // The server this call started, when it listens; none when the start failed. Held until the
    // main-queue step has compared it with the plugin's.
    std::shared_ptr<localpage::LocalPageServer> server;
    // Whether that server is still the plugin's and still listens; main thread only.
    std::function<bool(const std::shared_ptr<localpage::LocalPageServer>&)> stillServes;
};

void answerOk(const LocalPageOpening& opening)
{
    opening.plugin->commandDelegate()->sendPluginResult(shell::PluginResult(shell::CommandStatusOK),
                                                        opening.command.callbackId());
}

// Completion of the workspace's opening: whether it opened is not read.
void localPageOpened(const std::shared_ptr<LocalPageOpening>& opening)
{
    platform::NotificationCenter::defaultCenter().post(shell::kPluginHandleOpenURLNotification, opening->address);
    answerOk(*opening);
}

void openLocalPageInBrowser(const std::shared_ptr<LocalPageOpening>& opening)
{
    const std::shared_ptr<localpage::LocalPageServer> server = std::move(opening->server);
    if (!server) {
        answerOk(*opening);  // the failed start is logged already
        return;
    }
    // A later call or the application's activation may have stopped it meanwhile, and another
    // program may hold the address since.
    if (!opening->stillServes(server)) {
        platform::log("local page not opened: its server was stopped");
        answerOk(*opening);
        return;
    }
    platform::log("openURL: " + opening->address);
    platform::log("ローカルホスト開始");
    platform::Workspace::shared().openURL(opening->address,
                                          [opening](bool, const std::string&) { localPageOpened(opening); });
}

// Completion of the probe request: its data, response and error are ignored.
void localPageProbeDone(GObject* session, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<LocalPageOpening>> opening(static_cast<std::shared_ptr<LocalPageOpening>*>(data));
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), result, nullptr);
    if (body)
        g_bytes_unref(body);
    g_object_unref(session);
    platform::mainQueueAsync([opening = *opening] { openLocalPageInBrowser(opening); });
}

void probeLocalPage(std::shared_ptr<LocalPageOpening> opening)
{
    SoupSession* session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);  // the page is on loopback
    soup_session_set_timeout(session, kProbeTimeoutSeconds);
    SoupMessage* message = soup_message_new(SOUP_METHOD_GET, opening->address.c_str());
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, nullptr, localPageProbeDone,
                                     new std::shared_ptr<LocalPageOpening>(std::move(opening)));
    g_object_unref(message);
}

}  // namespace

void QorAppFile::openBrowser(const shell::InvokedCommand& command)
{
    std::string url;
    try {
        url = command.textAtIndex(0);
    } catch (const shell::PlatformException& exception) {
        // As the plugin's other actions: one line with the exception, then ERROR.
        platform::log(exception.debugDescription());
        commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusError, "Error occurred"),
                                            command.callbackId());
        return;
    }
    platform::log("url: " + url);
    std::shared_ptr<localpage::LocalPageServer> server = _startServerWithFileUrl(url);
    probeLocalPage(std::make_shared<LocalPageOpening>(
        LocalPageOpening{kLocalPageAddress, this, command, std::move(server),
                         [this](const std::shared_ptr<localpage::LocalPageServer>& started) {
                             return started == _webServer && started->listening();
                         }}));
}

std::shared_ptr<localpage::LocalPageServer> QorAppFile::_startServerWithFileUrl(const std::string& url)
{
    _stopServer();
    PageText page = readPage(url);
    if (!page.error.empty()) {
        platform::log(page.error);
        return nullptr;
    }
    platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::kApplicationDidBecomeActive,
        [this](const platform::Notification& notification) { _didBecomeActive(notification); });
    _webServer = std::make_shared<localpage::LocalPageServer>(std::move(page.text));
    // A server still running when the application quits is stopped like any other.
    platform::addQuitHandler(&_webServer, [this] { _stopServer(); });
    // The server stopped just before has let go of the port by now, unless its stop hangs.
    pendingStops().waitForNone(kPortReleaseWait);
    std::string failure;
    if (_webServer->listen(kServerPort, &failure))
        return _webServer;
    platform::log("local page server not started: " + failure);
    return nullptr;
}

void QorAppFile::_stopServer()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this, platform::kApplicationDidBecomeActive);
    if (!_webServer)
        return;
    std::shared_ptr<localpage::LocalPageServer> server = std::move(_webServer);  // leaves none
    platform::removeQuitHandlers(&_webServer);
    pendingStops().add();
    // The queue may go at once: it runs its one task, then ends.
    platform::SerialQueue(kStopQueueLabel).async([server] { stopLocalServerTask(server); });
}

void QorAppFile::_didBecomeActive(const platform::Notification&)
{
    _stopServer();
}
