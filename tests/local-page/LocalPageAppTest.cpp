// openBrowser in the running application: a page script calls it, the real page server serves the
// file on loopback, and the default browser is a program of ours (a desktop entry for http in the
// test's XDG data folder) that records the address and fetches the page as a browser would.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppHarness.h"
#include "FakeWorkspace.h"
#include "FileUrl.h"
#include "FreshProcess.h"
#include "LoopbackHttp.h"
#include "NotificationCenter.h"
#include "OpenFileLimit.h"
#include "Plugin.h"
#include "Quit.h"

namespace localpagetest {

// openBrowser's probe requests to the page, held while a test asks for it and sent when it says.
struct HeldProbe {
    SoupSession* session;
    SoupMessage* message;
    int priority;
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer data;
};
bool holdingProbes = false;  // main thread only, as the probes are
std::vector<HeldProbe> heldProbes;

using SendAndRead = void (*)(SoupSession*, SoupMessage*, int, GCancellable*, GAsyncReadyCallback, gpointer);

SendAndRead sendAndRead()
{
    static const auto send = reinterpret_cast<SendAndRead>(dlsym(RTLD_NEXT, "soup_session_send_and_read_async"));
    return send;
}

}  // namespace localpagetest

extern "C" void soup_session_send_and_read_async(SoupSession* session, SoupMessage* message, int priority,
                                                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data)
{
    using namespace localpagetest;
    gchar* uri = g_uri_to_string(soup_message_get_uri(message));
    const bool probe = g_str_has_prefix(uri, "http://localhost:8080");
    g_free(uri);
    if (holdingProbes && probe) {
        g_object_ref(session);
        g_object_ref(message);
        heldProbes.push_back({session, message, priority, cancellable, callback, data});
        return;
    }
    sendAndRead()(session, message, priority, cancellable, callback, data);
}

namespace localpagetest {
namespace {

using apptest::AppHarness;
using apptest::waitUntil;

const std::string kAddress = "http://localhost:8080";
// The soft limit of open files this process starts with, below its hard limit, which the
// application's start raises to.
constexpr rlim_t kStartLimit = 512;

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The default browser for http: written before the process's first look-up of applications, which
// GIO caches.
class TestBrowser : public testing::Environment {
public:
    struct Opening {
        std::string url;
        std::string page;
        std::string limit;  // the browser's soft limit of open files
    };

    void SetUp() override
    {
        // As the application's start does, from a lower soft limit.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min(kStartLimit, limit.rlim_max - 1);
        setrlimit(RLIMIT_NOFILE, &limit);
        platform::raiseOpenFileLimit();
        // Descriptors up to 1,100 are taken, so that the application's own (the web view's, the
        // page server's) are above the 1,023 that select() can watch: a library that used it on
        // them would fail here.
        for (int fd = 0; fd >= 0 && fd < 1100;)
            fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

        record_ = std::string(g_get_tmp_dir()) + "/browser-record";
        g_mkdir_with_parents(record_.c_str(), 0700);
        const std::string applications = std::string(g_get_user_data_dir()) + "/applications";
        g_mkdir_with_parents(applications.c_str(), 0700);
        writeFile(applications + "/test-browser.desktop", "[Desktop Entry]\nType=Application\nName=Test browser\n"
                                                          "Exec=\"" LOCAL_PAGE_TEST_BROWSER "\" \""
                                                              + record_
                                                              + "\" %u\n"
                                                                "MimeType=x-scheme-handler/http;\n");
        writeFile(applications + "/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n");
        // A proxy where nothing listens: the probe request must go straight to loopback.
        g_setenv("http_proxy", "http://127.0.0.1:9/", TRUE);
        g_unsetenv("no_proxy");
    }

    // Forgets the openings so far: each test counts its own.
    void clear() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(record_))
            std::filesystem::remove(entry.path());
    }

    // The openings the browser has finished, in their order.
    std::vector<Opening> openings() const
    {
        std::vector<std::string> pages;
        for (const auto& entry : std::filesystem::directory_iterator(record_))
            if (entry.path().extension() == ".page")
                pages.push_back(entry.path().string());
        std::sort(pages.begin(), pages.end());
        std::vector<Opening> result;
        for (const std::string& page : pages) {
            const std::string name = page.substr(0, page.size() - 5);
            result.push_back({readFile(name + ".url"), readFile(page), readFile(name + ".limit")});
        }
        return result;
    }

    bool waitForOpenings(size_t count)
    {
        return waitUntil([&] { return openings().size() >= count; }, std::chrono::seconds(30));
    }

private:
    std::string record_;
};

TestBrowser* browser = static_cast<TestBrowser*>(testing::AddGlobalTestEnvironment(new TestBrowser));

// A workspace that holds the completion of each opening until the test lets it go.
class HeldWorkspace final : public platform::Workspace {
public:
    HeldWorkspace() { platform::Workspace::setShared(this); }
    ~HeldWorkspace() override { platform::Workspace::setShared(nullptr); }
    void openURL(const std::string& url, Completion completion) override
    {
        urls.push_back(url);
        completions.push_back(std::move(completion));
    }
    void release()
    {
        for (auto& completion : completions)
            completion(true, "");
        completions.clear();
    }
    std::vector<std::string> urls;
    std::vector<Completion> completions;
};

class LocalPageAppTest : public testing::Test {
protected:
    static void SetUpTestSuite() { AppHarness::instance(); }

    void SetUp() override
    {
        const std::string held = portHeldMessage();
        if (!held.empty())
            GTEST_FAIL() << held;
        browser->clear();
        logStart_ = app().log().count();
        folder_ = std::string(g_get_tmp_dir()) + "/pages";
        g_mkdir_with_parents(folder_.c_str(), 0700);
        platform::NotificationCenter::defaultCenter().addObserver(
            this, shell::kPluginHandleOpenURLNotification, [this](const platform::Notification& notification) {
                notified_.push_back(std::any_cast<std::string>(notification.object));
            });
    }
    // The next test of this process finds the port free, as after start: the server stops when the
    // application becomes active.
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActive);
        EXPECT_TRUE(waitUntil([] { return listeningOnPort().empty(); })) << "the page server did not stop";
    }

    AppHarness& app() { return AppHarness::instance(); }

    // A page file with the text; its file URL.
    std::string page(const std::string& name, const std::string& text)
    {
        const std::string path = folder_ + "/" + name;
        writeFile(path, text);
        return filesystem::fileUrlForPath(path);
    }

    // The action's answer as the script saw it: "OK <payload as JSON>" or "ERROR <payload as JSON>".
    std::string openBrowser(const std::string& arguments)
    {
        return app().runScript("return await tessaly.exec('QorAppFile', 'openBrowser', " + arguments
                                   + ").then(v => 'OK ' + JSON.stringify(v), e => 'ERROR ' + JSON.stringify(e));",
                               std::chrono::seconds(40));
    }
    std::string openBrowserWith(const std::string& url) { return openBrowser("[" + quoted(url) + "]"); }

    // Starts the call without waiting; answer() tells what it got so far ("null" while none).
    void startOpenBrowser(const std::string& url)
    {
        app().runScript("window.answer = null; tessaly.exec('QorAppFile', 'openBrowser', [" + quoted(url)
                        + "]).then(() => window.answer = 'OK', () => window.answer = 'ERROR'); return 0;");
    }
    std::string answer() { return app().runScript("return window.answer;"); }

    static std::string quoted(const std::string& text)
    {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "'";
    }

    // Lines logged since the test started.
    size_t logged(const std::string& line) const
    {
        const std::vector<std::string> lines = AppHarness::instance().log().lines();
        return std::count(lines.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, lines.size())), lines.end(),
                          line);
    }

    std::vector<std::string> loopbackOnly() const
    {
        std::vector<std::string> expected = {"127.0.0.1:8080"};
        if (hasIpv6Loopback())
            expected.push_back("[::1]:8080");
        return expected;
    }

    std::string folder_;
    std::vector<std::string> notified_;
    size_t logStart_ = 0;
};

TEST_F(LocalPageAppTest, ShowsThePageInTheDefaultBrowserServedOnLoopbackOnly)
{
    const std::string text = "<!DOCTYPE html>\n<p>\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB page</p>\n";
    const std::string url = page("first page.html", text);
    EXPECT_EQ(openBrowserWith(url), "\"OK null\"");
    EXPECT_EQ(notified_, std::vector<std::string>{kAddress});
    ASSERT_TRUE(browser->waitForOpenings(1));
    EXPECT_EQ(browser->openings()[0].url, kAddress);
    EXPECT_EQ(browser->openings()[0].page, text);
    // The application runs with the hard limit of open files, the browser with the limit it had.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    EXPECT_EQ(browser->openings()[0].limit, std::to_string(std::min(kStartLimit, limit.rlim_max - 1)));
    EXPECT_EQ(listeningOnPort(), loopbackOnly());
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/style.css").body, text);
    EXPECT_EQ(logged("url: " + url), 1u);
    EXPECT_EQ(logged("openURL: " + kAddress), 1u);
    EXPECT_EQ(logged("ローカルホスト開始"), 1u);
    EXPECT_EQ(logged("ローカルホスト終了"), 0u);
}

TEST_F(LocalPageAppTest, SecondCallStopsTheFirstServerAndServesTheSecondPage)
{
    EXPECT_EQ(openBrowserWith(page("one.html", "page one")), "\"OK null\"");
    ASSERT_TRUE(browser->waitForOpenings(1));
    EXPECT_EQ(openBrowserWith(page("two.html", "page two")), "\"OK null\"");
    ASSERT_TRUE(browser->waitForOpenings(2));
    EXPECT_EQ(browser->openings()[0].page, "page one");
    EXPECT_EQ(browser->openings()[1].page, "page two");
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "page two");
    EXPECT_EQ(listeningOnPort(), loopbackOnly());
    EXPECT_EQ(logged("ローカルホスト終了"), 1u);  // the first server's stop, done before the second listened
    EXPECT_EQ(logged("ローカルホスト開始"), 2u);
}

TEST_F(LocalPageAppTest, PageThatCannotBeReadOpensNothingAndAnswersOk)
{
    // Whatever else listens on the port would be shown in its place.
    apptest::FakeWorkspace workspace;
    const std::string missing = filesystem::fileUrlForPath(folder_ + "/missing.html");
    const std::string notUtf8 = page("latin1.html", "caf\xE9");
    const struct {
        std::string url;
        std::string logLine;
    } cases[] = {
        {missing,
         "Failed to open file \xE2\x80\x9C" + folder_ + "/missing.html\xE2\x80\x9D: No such file or directory"},
        {notUtf8, "The file '" + folder_ + "/latin1.html' is not UTF-8 text"},
        {"no url at all", "'no url at all' is not a file URL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openBrowserWith(c.url), "\"OK null\"") << c.url;
        EXPECT_EQ(logged(c.logLine), 1u) << c.url;
        EXPECT_TRUE(listeningOnPort().empty()) << c.url;
    }
    EXPECT_TRUE(workspace.openedUrls().empty());
    EXPECT_TRUE(notified_.empty());
    EXPECT_EQ(logged("openURL: " + kAddress), 0u);
}

TEST_F(LocalPageAppTest, AddressThatAnotherProgramHoldsIsNotOpened)
{
    // "localhost" names both loopback addresses: the browser could reach the other program.
    apptest::FakeWorkspace workspace;
    const struct {
        PortHolder::Addresses held;
        std::string logLine;
    } cases[] = {
        {PortHolder::kIpv6Only, "local page server not started: [::1]:8080: Address already in use"},
        {PortHolder::kIpv4Only, "local page server not started: 127.0.0.1:8080: Address already in use"},
    };
    for (const auto& c : cases) {
        if (c.held == PortHolder::kIpv6Only && !hasIpv6Loopback())
            continue;
        PortHolder other(c.held);
        const size_t before = logged(c.logLine);
        EXPECT_EQ(openBrowserWith(page("held.html", "not served")), "\"OK null\"") << c.logLine;
        EXPECT_EQ(logged(c.logLine), before + 1);
        EXPECT_EQ(listeningOnPort().size(), other.socketCount()) << c.logLine;  // none of ours
    }
    EXPECT_TRUE(workspace.openedUrls().empty());
    EXPECT_TRUE(notified_.empty());
    EXPECT_EQ(logged("openURL: " + kAddress), 0u);
    // Once the port is free, the page is served and opened again.
    EXPECT_EQ(openBrowserWith(page("free.html", "served")), "\"OK null\"");
    EXPECT_EQ(workspace.openedUrls(), std::vector<std::string>{kAddress});
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "served");
}

TEST_F(LocalPageAppTest, BecomingActiveStopsTheServerOnce)
{
    EXPECT_EQ(openBrowserWith(page("active.html", "served until active")), "\"OK null\"");
    ASSERT_EQ(listeningOnPort(), loopbackOnly());
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActive);
    EXPECT_TRUE(waitUntil([&] { return logged("ローカルホスト終了") == 1; }));
    EXPECT_TRUE(listeningOnPort().empty());
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActive);
    // A start waits for every stop already requested: had the second post asked for one, its line
    // would be there once the next call has answered.
    EXPECT_EQ(openBrowserWith(page("after.html", "after")), "\"OK null\"");
    EXPECT_EQ(logged("ローカルホスト終了"), 1u);
    EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "after");
}

// What the process does once the application loop has ended takes no work any more, for good. With
// other tests in this process, the case runs in a fresh process of its own, on a session bus of its
// own (this process's application holds the application's name on this one).
TEST_F(LocalPageAppTest, QuittingStopsTheRunningServer)
{
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        apptest::runCaseInFreshProcess({"dbus-run-session", "--"});
        GTEST_SKIP() << "ran in a process of its own";
    }
    EXPECT_EQ(openBrowserWith(page("quit.html", "served until quit")), "\"OK null\"");
    ASSERT_EQ(listeningOnPort(), loopbackOnly());
    EXPECT_EQ(platform::finishApplication(0), 0);
    EXPECT_EQ(logged("ローカルホスト終了"), 1u);
    EXPECT_TRUE(listeningOnPort().empty());
}

TEST_F(LocalPageAppTest, AnswersOnlyAfterTheProbe)
{
    // Another program holds the port: nothing is served or opened, and the probe reaches that
    // program, which answers when the test says so.
    PortHolder other;
    HeldWorkspace workspace;
    startOpenBrowser(page("held.html", "never served"));
    // The client may connect to both loopback addresses and use one: the probe is the connection
    // that sends a request. The main loop runs meanwhile, since the request is written from there.
    std::vector<int> connections;
    int probe = -1;
    ASSERT_TRUE(waitUntil([&] {
        for (int fd; (fd = other.acceptWaiting()) >= 0;)
            connections.push_back(fd);
        for (int fd : connections) {
            pollfd readable = {fd, POLLIN, 0};
            if (poll(&readable, 1, 0) == 1)
                probe = fd;
        }
        return probe >= 0;
    })) << "no probe request";
    char request[2048];
    ASSERT_GT(read(probe, request, sizeof request), 0);
    EXPECT_EQ(std::string(request, 4), "GET ");
    EXPECT_TRUE(workspace.urls.empty());
    EXPECT_EQ(answer(), "null");

    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(probe, response.data(), response.size()), static_cast<ssize_t>(response.size()));
    for (int fd : connections)
        close(fd);
    EXPECT_TRUE(waitUntil([&] { return answer() == "\"OK\""; }));
    EXPECT_TRUE(workspace.urls.empty());
    EXPECT_TRUE(notified_.empty());
    EXPECT_EQ(listeningOnPort().size(), other.socketCount());
}

TEST_F(LocalPageAppTest, AnswersOnlyAfterTheOpening)
{
    HeldWorkspace workspace;
    startOpenBrowser(page("opened.html", "served"));
    ASSERT_TRUE(waitUntil([&] { return !workspace.urls.empty(); }));
    EXPECT_EQ(workspace.urls, std::vector<std::string>{kAddress});
    EXPECT_EQ(answer(), "null");
    EXPECT_TRUE(notified_.empty());

    workspace.release();
    EXPECT_TRUE(waitUntil([&] { return answer() == "\"OK\""; }));
    EXPECT_EQ(notified_, std::vector<std::string>{kAddress});
}

// Holds the probes from its creation; sends what it held in the order the test gives.
class ProbeHold {
public:
    ProbeHold() { holdingProbes = true; }
    ~ProbeHold()
    {
        holdingProbes = false;
        for (size_t i = 0; i < heldProbes.size(); ++i)
            send(i);
        heldProbes.clear();
    }
    ProbeHold(const ProbeHold&) = delete;
    ProbeHold& operator=(const ProbeHold&) = delete;

    size_t held() const { return heldProbes.size(); }
    void send(size_t index)
    {
        HeldProbe& probe = heldProbes.at(index);
        if (!probe.message)
            return;
        sendAndRead()(probe.session, probe.message, probe.priority, probe.cancellable, probe.callback, probe.data);
        g_object_unref(probe.message);
        g_object_unref(probe.session);
        probe.message = nullptr;
    }
};

TEST_F(LocalPageAppTest, OpensOnlyWhileTheServerThatTheCallStartedServes)
{
    // Two calls at once, as a double click makes them: the second stops the first call's server
    // before the first call's probe has come back, and starts its own or none. Whichever probe
    // comes back first, only a call whose server still serves opens the address.
    apptest::FakeWorkspace workspace;
    const std::string first = page("first.html", "first page");
    const std::string served = page("second.html", "second page");
    const std::string missing = filesystem::fileUrlForPath(folder_ + "/missing.html");
    const std::string notOpened = "local page not opened: its server was stopped";
    for (const bool secondServes : {false, true}) {
        for (const bool firstProbeFirst : {true, false}) {
            SCOPED_TRACE(std::string(secondServes ? "second page served" : "second page missing")
                         + (firstProbeFirst ? ", first probe first" : ", second probe first"));
            workspace.clear();
            const size_t notOpenedBefore = logged(notOpened);
            const size_t openedBefore = logged("openURL: " + kAddress);
            {
                ProbeHold hold;
                app().runScript("window.answers = []; for (const url of [" + quoted(first) + ", "
                                + quoted(secondServes ? served : missing)
                                + "]) tessaly.exec('QorAppFile', 'openBrowser', [url]).then(() => "
                                  "window.answers.push(url), () => window.answers.push('ERROR')); return 0;");
                ASSERT_TRUE(waitUntil([&] { return hold.held() == 2; })) << "the calls made no probes";
                hold.send(firstProbeFirst ? 0 : 1);
                hold.send(firstProbeFirst ? 1 : 0);
            }
            EXPECT_TRUE(waitUntil([&] { return app().runScript("return window.answers.length;") == "2"; }));
            EXPECT_EQ(app().runScript("return window.answers.includes('ERROR');"), "false");
            EXPECT_EQ(workspace.openedUrls(),
                      secondServes ? std::vector<std::string>{kAddress} : std::vector<std::string>{});
            EXPECT_EQ(logged("openURL: " + kAddress), openedBefore + (secondServes ? 1 : 0));
            EXPECT_EQ(logged(notOpened), notOpenedBefore + 1);
            if (secondServes)
                EXPECT_EQ(fetch("GET", "http://127.0.0.1:8080/").body, "second page");
            else
                EXPECT_TRUE(listeningOnPort().empty());
        }
    }
}

TEST_F(LocalPageAppTest, ProbeThatIsNeverAnsweredEndsAndTheActionStillAnswers)
{
    PortHolder other;  // accepts nothing: the probe's connection waits in the backlog
    apptest::FakeWorkspace workspace;
    EXPECT_EQ(openBrowserWith(page("silent.html", "never served")), "\"OK null\"");
    EXPECT_TRUE(workspace.openedUrls().empty());
}

TEST_F(LocalPageAppTest, MissingOrNonTextArgumentAnswersError)
{
    apptest::FakeWorkspace workspace;
    for (const char* arguments : {"[]", "[42]", "[null]", "[['file:///x.html']]"})
        EXPECT_EQ(openBrowser(arguments), "\"ERROR \\\"Error occurred\\\"\"") << arguments;
    EXPECT_TRUE(workspace.openedUrls().empty());
    EXPECT_TRUE(listeningOnPort().empty());
}

}  // namespace
}  // namespace localpagetest
