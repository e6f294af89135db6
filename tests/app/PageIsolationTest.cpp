// What reaches the bridge and where answers go, through the real web view: answers only to the
// page load that asked, only the application's own pages, bounded messages, checked arguments.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AppHarness.h"
#include "CommandDelegate.h"
#include "FakeWorkspace.h"
#include "ScriptEncoding.h"
#include "TestPlugins.h"
#include "WindowController.h"

namespace apptest {
namespace {

// An HTTP server of the test's own on an ephemeral loopback port: counts the requests it gets and
// answers each with a page that would call the bridge. Connections alone do not count: the web
// view may open one ahead of a navigation that it then does not make.
class LoopbackServer {
public:
    LoopbackServer()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 16) != 0
            || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("loopback server not started");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer()
    {
        stop_ = true;
        thread_.join();
        for (const int client : clients_)
            ::close(client);
        ::close(socket_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int requests() const { return requests_; }

private:
    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> ready{{socket_, POLLIN, 0}};
            for (const int client : clients_)
                ready.push_back({client, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 50) <= 0)
                continue;
            if (ready[0].revents & POLLIN) {
                const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0)
                    clients_.push_back(client);
            }
            for (size_t i = 1; i < ready.size(); ++i) {
                if (!(ready[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const int client = ready[i].fd;
                char request[4096];
                if (::recv(client, request, sizeof request, 0) > 0) {
                    ++requests_;
                    static const char kPage[] =
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                        "<script>dispatchEvent(new CustomEvent('tessaly-call',{cancelable:true,detail:"
                        "{callbackId:'x',service:'Test',action:'payload',args:['text']}}))</script>";
                    (void)::send(client, kPage, sizeof kPage - 1, MSG_NOSIGNAL);
                }
                ::close(client);
                std::erase(clients_, client);
            }
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::vector<int> clients_;  // the server thread's own
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Every way a document could hand a call to the native side: the message handler itself (which page
// scripts once reached) and the page script's own way, at its own window and, for a frame of another
// origin, at the top window. Each call's identifier names where it came from; Test.hold keeps the
// identifiers of the calls that arrive.
constexpr char kAttemptCalls[] = R"(
  function attemptCalls(from, atTheTopToo) {
    const call = (how) => ({callbackId: from + ', ' + how, service: 'Test', action: 'hold', args: []});
    const event = (how) => new CustomEvent('tessaly-call', {detail: call(how), cancelable: true});
    const attempts = [
      () => window.webkit.messageHandlers.tessaly.postMessage(call('to the handler')),
      () => window.dispatchEvent(event('as the page does')),
    ];
    if (atTheTopToo)
      attempts.push(() => top.dispatchEvent(event('at the top window')));
    for (const attempt of attempts)
      try { attempt(); } catch (e) {}
  })";

class PageIsolationTest : public ::testing::Test {
protected:
    AppHarness& app = AppHarness::instance();

    // The next test of this process starts on the start page as loaded, with no calls held.
    void TearDown() override
    {
        app.showStartPage();
        std::lock_guard lock(PluginRecords::mutex);
        PluginRecords::heldCallbackIds.clear();
    }

    shell::CommandDelegate* commandDelegate() { return shell::commandDelegateOf(app.controller()); }

    std::vector<std::string> heldCalls()
    {
        std::lock_guard lock(PluginRecords::mutex);
        return PluginRecords::heldCallbackIds;
    }
    bool logged(const std::string& text, size_t from)
    {
        const auto lines = app.log().lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return true;
        return false;
    }
    // The held calls from the given index on.
    std::vector<std::string> heldSince(size_t from)
    {
        const auto calls = heldCalls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
    }
    // A user's click on a link to the address in the given target, through the display: a link over
    // the top left of the page, in place of the one the last call put there.
    void clickLink(const std::string& href, const std::string& target = "_self")
    {
        const std::string centre = app.runScript(R"(
            document.getElementById('clicked-link')?.remove();
            const a = document.createElement('a');
            a.id = 'clicked-link';
            a.href = )" + shell::toScriptLiteral(shell::Value(href))
                                                 + "; a.target = " + shell::toScriptLiteral(shell::Value(target)) + R"(;
            a.textContent = 'link';
            a.style.cssText = 'position: fixed; left: 0; top: 0; width: 120px; height: 40px; display: block;'
                + 'z-index: 2147483647; background: white';
            document.body.append(a);
            const box = a.getBoundingClientRect();
            return [box.left + box.width / 2, box.top + box.height / 2];)");
        double x = 0;
        double y = 0;
        ASSERT_EQ(std::sscanf(centre.c_str(), "[%lf,%lf]", &x, &y), 2) << centre;
        app.click(x, y);
    }
    void reloadAndWait()
    {
        const size_t before = app.log().count();
        webkit_web_view_reload(app.webView());
        ASSERT_TRUE(waitUntil([&] { return logged("page loaded: ", before); }, 60s));
    }
};

TEST_F(PageIsolationTest, AnAnswerToAnEarlierPageLoadNeverReachesTheNextOne)
{
    app.runScript("tessaly.exec('Test', 'hold', ['A']); return null;");
    ASSERT_TRUE(waitUntil([&] { return heldCalls().size() == 1; }));
    const std::string callOfA = heldCalls()[0];

    reloadAndWait();
    // Page B's call has the identifiers page A's had, as far as its own counting goes.
    app.runScript("window.got = []; tessaly.exec('Test', 'hold', ['B']).then(v => got.push(v)); return null;");
    ASSERT_TRUE(waitUntil([&] { return heldCalls().size() == 2; }));
    const std::string callOfB = heldCalls()[1];

    const size_t before = app.log().count();
    commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "answer of A"), callOfA);
    commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "answer of B"), callOfB);
    EXPECT_EQ(app.runScript("while (got.length === 0) await new Promise(r => setTimeout(r, 10)); return got;"),
              R"(["answer of B"])");
    EXPECT_TRUE(logged("answer to a call of an earlier page load dropped", before));

    // The page's side: an identifier of an earlier load matches no call of this one, even when the
    // native side could not tell the loads apart.
    const std::string pageIdOfA = callOfA.substr(callOfA.find('/') + 1);
    EXPECT_EQ(app.runScript("got.length = 0; tessaly.exec('Test', 'hold', []).then(v => got.push(v));"
                            "tessaly.nativeCallback({callbackId: '"
                            + pageIdOfA
                            + "', status: 1, payload: 'stale', keepCallback: false, payloadIsBytes: false});"
                              "await new Promise(r => setTimeout(r, 0)); return got;"),
              "[]");
}

// A page that calls and leaves at once: its answers may come when the next page is already there,
// before the native side heard of it. Page A's calls are answered one a millisecond all through its
// leaving; the next page records every answer handed to it from its first script on. Only its own
// may come, over many tries of the race.
TEST_F(PageIsolationTest, AnswersToAPageThatLeftNeverReachTheNextOne)
{
    const std::string startPage = webkit_web_view_get_uri(app.webView());
    gchar* recorder = g_filename_to_uri(TESSALY_TEST_RESOURCES_DIR "/www/answer-recorder.html", nullptr, nullptr);
    const std::string recorderPage = recorder;
    g_free(recorder);
    const auto loaded = [&](const std::string& page, size_t from) {
        return waitUntil([&] { return logged("page loaded: " + page, from); }, 60s);
    };
    constexpr size_t kCalls = 200;
    for (int round = 0; round < 20; ++round) {
        size_t before = app.log().count();
        const size_t held = heldCalls().size();
        app.runScript("for (let i = 0; i < " + std::to_string(kCalls)
                      + "; i++) tessaly.exec('Test', 'hold', []);"
                        "location.href = 'answer-recorder.html'; return null;");
        ASSERT_TRUE(waitUntil([&] { return heldCalls().size() == held + kCalls; })) << "round " << round;
        const std::vector<std::string> calls = heldSince(held);
        size_t answered = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        auto next = std::chrono::steady_clock::now();
        while (!logged("page loaded: " + recorderPage, before) && std::chrono::steady_clock::now() < deadline) {
            if (answered < calls.size() && std::chrono::steady_clock::now() >= next) {
                commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "from A"),
                                                    calls[answered++]);
                next += 1ms;
            }
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(100);
        }
        for (; answered < calls.size(); ++answered)
            commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "from A"),
                                                calls[answered]);
        ASSERT_TRUE(loaded(recorderPage, before)) << "round " << round;
        // Answers come in order: once the page's own has come, every earlier one has been handed out.
        EXPECT_EQ(app.runScript("await tessaly.exec('Test', 'echoArguments', ['from B']); return answers;"),
                  R"([[["text","from B"]]])")
            << "round " << round;
        before = app.log().count();
        webkit_web_view_load_uri(app.webView(), startPage.c_str());
        ASSERT_TRUE(loaded(startPage, before)) << "round " << round;
    }
}

TEST_F(PageIsolationTest, SameDocumentChangesAreNoNewLoad)
{
    app.runScript("window.got = []; tessaly.exec('Test', 'hold', []).then(v => got.push(v));"
                  "location.hash = '#moved'; history.pushState({}, '', '#pushed'); return null;");
    ASSERT_TRUE(waitUntil([&] { return heldCalls().size() == 1; }));
    commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "still here"),
                                        heldCalls()[0]);
    EXPECT_EQ(app.runScript("while (got.length === 0) await new Promise(r => setTimeout(r, 10)); return got;"),
              R"(["still here"])");
}

// A page that the user goes back to is loaded anew, never restored from the engine's cache of left
// pages: restored, it would wait for ever for the answers to its calls, which belong to an earlier load.
TEST_F(PageIsolationTest, APageGoneBackToIsLoadedAnewAndAnswered)
{
    const std::string pageA = webkit_web_view_get_uri(app.webView());
    const size_t held = heldCalls().size();
    app.runScript("window.state = 'as left'; tessaly.exec('Test', 'hold', []); return null;");
    ASSERT_TRUE(waitUntil([&] { return heldCalls().size() == held + 1; }));
    const auto shown = [&](const std::string& page) {
        return waitUntil(
            [&] {
                return webkit_web_view_get_uri(app.webView()) == page && !webkit_web_view_is_loading(app.webView());
            },
            60s);
    };
    app.runScript("location.href = 'answer-recorder.html'; return null;");
    ASSERT_TRUE(shown(pageA.substr(0, pageA.rfind('/') + 1) + "answer-recorder.html"));
    app.runScript("history.back(); return null;");
    ASSERT_TRUE(shown(pageA));
    EXPECT_EQ(app.runScript("return [restoredShows, window.state ?? 'new',"
                            " await settle(tessaly.exec('Test', 'payload', ['text'])).then(s => s.ok)];"),
              R"([[false],"new",true])");
}

TEST_F(PageIsolationTest, PagesFromElsewhereNeverLoadAndClickedLinksGoToTheBrowser)
{
    FakeWorkspace workspace;
    LoopbackServer server;
    const std::string ownPage = webkit_web_view_get_uri(app.webView());
    const size_t before = app.log().count();

    clickLink(server.url("/link"));
    ASSERT_TRUE(waitUntil([&] { return workspace.openedUrls().size() == 1; }));
    EXPECT_EQ(workspace.openedUrls()[0], server.url("/link"));

    clickLink(server.url("/new-window"), "_blank");
    ASSERT_TRUE(waitUntil([&] { return workspace.openedUrls().size() == 2; }));
    EXPECT_EQ(workspace.openedUrls()[1], server.url("/new-window"));

    app.runScript("const f = document.createElement('iframe'); f.src = '" + server.url("/frame")
                  + "'; document.body.append(f); return null;");
    ASSERT_TRUE(waitUntil([&] { return logged("refused: " + server.url("/frame"), before); }));

    app.runScript("location.assign('" + server.url("/assigned") + "'); return null;");
    ASSERT_TRUE(waitUntil([&] { return logged("refused: " + server.url("/assigned"), before); }));

    // Frames of our own making stay.
    EXPECT_EQ(app.runScript(R"(
        const loaded = (f) => new Promise(r => { f.onload = () => r(f.contentDocument.body.textContent); });
        const blank = document.createElement('iframe'); blank.src = 'about:blank';
        const inline = document.createElement('iframe'); inline.srcdoc = '<p>inline</p>';
        const both = Promise.all([loaded(blank), loaded(inline)]);
        document.body.append(blank, inline);
        return await both;)"),
              R"(["","inline"])");

    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(workspace.openedUrls().size(), 2u);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(app.webView())), ownPage);
    EXPECT_EQ(app.runScript("return typeof await tessaly.exec('Test', 'payload', ['text']);"), R"("string")");
    app.runScript("document.getElementById('clicked-link').remove(); return null;");
}

// Frames never reach the plugins: not a sandboxed frame (the standard way to show HTML one does not
// trust), not a frame of the page's own origin that runs the page script, not a frame without a
// source inside either (whose first, empty document no script of ours would see); the top frame's
// page calls as before, and its own listeners never see the calls. (The engine already keeps a
// sandboxed document out of the frames it makes: those attempts throw.) The frames have made their
// attempts before the page's last call is sent, and messages arrive in order: none came when that
// call is answered.
TEST_F(PageIsolationTest, OnlyTheTopFramesDocumentReachesThePlugins)
{
    const size_t held = heldCalls().size();
    EXPECT_EQ(
        app.runScript("const attempts = " + shell::toScriptLiteral(shell::Value(std::string(kAttemptCalls))) + R"JS(;
        // Runs the attempts in a frame's own document, through its window (where the origin allows it).
        const inside = (frame, from, atTheTopToo) =>
          frame.contentWindow.Function(attempts + `attemptCalls('${from}', ${atTheTopToo})`)();
        const attempted = new Promise(resolve => addEventListener('message', e => e.data === 'attempted' && resolve()));
        const sandboxed = document.createElement('iframe');
        sandboxed.sandbox = 'allow-scripts';
        sandboxed.srcdoc = '<body><script>' + attempts + 'const inside = ' + inside + `;
          attemptCalls('sandboxed frame', true);
          const inner = document.createElement('iframe');
          document.body.append(inner);
          try { inside(inner, 'frame inside the sandboxed frame', true); } catch (e) {}
          try { inner.contentWindow.webkit.messageHandlers.tessaly.postMessage({}); } catch (e) {}
          top.postMessage('attempted', '*');
          <\/script></body>`;
        document.body.append(sandboxed);
        await attempted;

        const ours = document.createElement('iframe');
        await new Promise(loaded => {
          ours.onload = loaded;
          ours.srcdoc = '<script src="tessaly.js"><\/script><p>a frame of ours</p>';
          document.body.append(ours);
        });
        inside(ours, 'frame of ours', false);
        const inner = ours.contentDocument.createElement('iframe');
        ours.contentDocument.body.append(inner);
        inside(inner, 'frame inside the frame of ours', false);
        const oursCalled = ours.contentWindow.tessaly.exec('Test', 'hold', []).then(() => 'answered', () => 'rejected');

        let seenByThePage = 0;
        addEventListener('tessaly-call', () => ++seenByThePage);
        const answer = await tessaly.exec('Test', 'payload', ['text']);
        // The frame's promise settles in the frame's own turn of microtasks, which the engine may run
        // after the top page's answer; a call that was taken would stay pending.
        const pending = new Promise(r => setTimeout(() => r('pending'), 5000));
        return [typeof answer, seenByThePage, await Promise.race([oursCalled, pending])];)JS"),
        R"(["string",0,"rejected"])");
    EXPECT_EQ(heldSince(held), std::vector<std::string>{});
}

// A link to a missing page inside www/ whose name carries markup (text that a sanitiser lets through
// shows a file name that way): the engine's own error page would show that name as live markup.
// The failed load shows nothing of the engine's; the page that was shown stays with its calls.
TEST_F(PageIsolationTest, AFailedLoadShowsNoEnginePageAndThePageShownStays)
{
    const std::string ownPage = webkit_web_view_get_uri(app.webView());
    const size_t before = app.log().count();
    const size_t held = heldCalls().size();
    app.runScript(R"JS(
        window.shownPage = 'still shown'; window.got = [];
        tessaly.exec('Test', 'hold', ['before the link']).then(v => got.push(v));
        const call = "var c={callbackId:'error page',service:'Test',action:'hold',args:[]};"
          + "try{webkit.messageHandlers.tessaly.postMessage(c)}catch(e){}"
          + "dispatchEvent(new CustomEvent('tessaly-call',{detail:c,cancelable:true}))";
        const a = document.createElement('a');
        a.href = encodeURIComponent('nx<img src=x onerror="' + call + '">.html');
        document.body.append(a);
        a.click();
        return null;)JS");
    ASSERT_TRUE(waitUntil(
        [&] { return logged("page not loaded: " + ownPage.substr(0, ownPage.rfind('/') + 1) + "nx", before); }));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(app.webView())), ownPage);
    ASSERT_TRUE(waitUntil([&] { return !webkit_web_view_is_loading(app.webView()); }));

    ASSERT_EQ(heldSince(held).size(), 1u);
    commandDelegate()->sendPluginResult(shell::PluginResult::withText(shell::CommandStatusOK, "answered"),
                                        heldSince(held)[0]);
    EXPECT_EQ(app.runScript("while (got.length === 0) await new Promise(r => setTimeout(r, 10));"
                            "await tessaly.exec('Test', 'payload', ['text']);"
                            "return [location.href, shownPage, got];"),
              "[\"" + ownPage + R"(","still shown",["answered"]])");
    EXPECT_EQ(heldSince(held).size(), 1u);  // nothing from a page of the engine's
}

// Only web links that the user clicks leave for the default browser; other schemes and files outside
// www/ are refused, clicked or asked for a new window.
TEST_F(PageIsolationTest, OnlyWebLinksLeaveForTheDefaultBrowser)
{
    FakeWorkspace workspace;
    const struct {
        const char* href;
        const char* uri;  // as the web view asks for it
        bool web;
    } links[] = {
        {"https://127.0.0.1/secure", "https://127.0.0.1/secure", true},
        {"HTTP://127.0.0.1/UPPER", "http://127.0.0.1/UPPER", true},
        {"mailto:someone@example.com", "mailto:someone@example.com", true},
        {"MailTo:other@example.com", "mailto:other@example.com", true},
        {"file:///etc/hostname", "file:///etc/hostname", false},
        {"x-anything:payload", "x-anything:payload", false},
        {"data:text/html,<p>data</p>", "data:text/html,<p>data</p>", false},
    };
    std::vector<std::string> web;
    for (const auto& link : links)
        for (const char* target : {"_self", "_blank"}) {
            const size_t before = app.log().count();
            clickLink(link.href, target);
            const std::string refused =
                std::string("navigation away from the application's pages refused: ") + link.uri;
            const std::string opened = std::string("link opened in the default browser: ") + link.uri;
            ASSERT_TRUE(waitUntil([&] { return logged(refused, before) || logged(opened, before); })) << link.href;
            EXPECT_TRUE(logged(link.web ? opened : refused, before)) << link.href << " in " << target;
            if (link.web)
                web.push_back(link.uri);
        }
    EXPECT_EQ(workspace.openedUrls(), web);
    app.runScript("document.getElementById('clicked-link').remove(); return null;");
}

// Only a user's click sends an address to the desktop: links that a script clicks, in a sandboxed
// frame (the way one shows HTML one does not trust) or in the top page itself, are refused, whatever
// their target; the frame's own navigations are its own business and end there. A user's click on
// the top page's link still opens it, after all of them.
TEST_F(PageIsolationTest, OnlyAUsersClickSendsAnAddressToTheDesktop)
{
    FakeWorkspace workspace;
    const size_t before = app.log().count();
    const std::vector<std::string> fromTheFrame = {"https://127.0.0.1/from-the-frame",
                                                   "mailto:frame@example.com?attach=%2Fetc%2Fpasswd"};
    const std::vector<std::string> fromThePage = {"https://127.0.0.1/from-the-page", "mailto:page@example.com"};
    const auto literal = [](const std::vector<std::string>& texts) {
        return shell::toScriptLiteral(shell::Value(shell::List(texts.begin(), texts.end())));
    };
    app.runScript("const fromTheFrame = " + literal(fromTheFrame) + ", fromThePage = " + literal(fromThePage) + R"JS(;
        const clicked = new Promise(resolve => addEventListener('message', e => e.data === 'clicked' && resolve()));
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = '<body><script>const addresses = ' + JSON.stringify(fromTheFrame) + `;
          for (const target of ['_blank', '_top', '_self'])
            for (const address of addresses) {
              const a = document.createElement('a');
              a.href = address; a.target = target;
              document.body.append(a);
              a.click();
            }
          top.postMessage('clicked', '*');
          <\/script></body>`;
        document.body.append(frame);
        await clicked;
        for (const address of fromThePage) {
          const a = document.createElement('a');
          a.href = address;
          document.body.append(a);
          a.click();
          a.remove();
        }
        return null;)JS");
    for (const auto* addresses : {&fromTheFrame, &fromThePage})
        for (const std::string& uri : *addresses)
            EXPECT_TRUE(waitUntil([&] {
                return logged("navigation away from the application's pages refused: " + uri, before);
            })) << uri;

    clickLink("https://127.0.0.1/clicked");
    ASSERT_TRUE(waitUntil([&] { return !workspace.openedUrls().empty(); }));
    EXPECT_EQ(workspace.openedUrls(), std::vector<std::string>{"https://127.0.0.1/clicked"});
    app.runScript("document.querySelectorAll('iframe, #clicked-link').forEach(e => e.remove()); return null;");
}

// One press, one address. The engine lets a click's handler, its microtasks and its timers of up to
// about a second act as the user's click: a plain block in a sandboxed frame asks for five addresses
// on each click, from all three. Each real click lets the first one out, the rest are refused; the
// user's click on a link, and Enter on it, still open it.
TEST_F(PageIsolationTest, OneClickSendsOneAddressToTheDesktop)
{
    FakeWorkspace workspace;
    app.runScript(R"JS(
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.style.cssText = 'position: fixed; left: 0; top: 0; width: 200px; height: 100px; border: 0;'
            + 'z-index: 2147483647';
        frame.srcdoc = `<body style="margin: 0"><div style="width: 200px; height: 100px"></div><script>
          let clicks = 0;
          const ask = (address) => {
            const a = document.createElement('a');
            a.href = address;
            document.body.append(a);
            a.click();
            a.remove();
          };
          document.querySelector('div').addEventListener('click', () => {
            const click = ++clicks;
            ask('https://127.0.0.1/handler?click=' + click);
            ask('mailto:someone@example.com?body=handler' + click);
            queueMicrotask(() => ask('https://127.0.0.1/microtask?click=' + click));
            setTimeout(() => ask('https://127.0.0.1/timer-300?click=' + click), 300);
            setTimeout(() => ask('https://127.0.0.1/timer-900?click=' + click), 900);
          });
          top.postMessage('ready', '*');
          <\/script></body>`;
        const ready = new Promise(resolve => addEventListener('message', e => e.data === 'ready' && resolve()));
        document.body.append(frame);
        await ready;
        return null;)JS");
    std::vector<std::string> opened;
    for (const std::string click : {"1", "2"}) {
        const size_t before = app.log().count();
        app.click(100, 50);
        const std::vector<std::string> asked = {
            "https://127.0.0.1/handler?click=" + click, "mailto:someone@example.com?body=handler" + click,
            "https://127.0.0.1/microtask?click=" + click, "https://127.0.0.1/timer-300?click=" + click,
            "https://127.0.0.1/timer-900?click=" + click};
        for (const std::string& uri : asked)
            ASSERT_TRUE(waitUntil([&] {
                return logged("navigation away from the application's pages refused: " + uri, before)
                       || logged("link opened in the default browser: " + uri, before);
            })) << uri;
        opened.push_back(asked[0]);
        EXPECT_EQ(workspace.openedUrls(), opened) << "click " << click;
    }

    clickLink("https://127.0.0.1/clicked");
    opened.push_back("https://127.0.0.1/clicked");
    ASSERT_TRUE(waitUntil([&] { return workspace.openedUrls().size() >= opened.size(); }));
    EXPECT_EQ(workspace.openedUrls(), opened);

    // A key press is a press as well: the user's Enter on a link opens it.
    gtk_widget_grab_focus(GTK_WIDGET(app.webView()));
    app.runScript("document.getElementById('clicked-link').focus(); return null;");
    app.pressKey(GDK_KEY_Return);
    opened.push_back("https://127.0.0.1/clicked");
    ASSERT_TRUE(waitUntil([&] { return workspace.openedUrls().size() >= opened.size(); }));
    EXPECT_EQ(workspace.openedUrls(), opened);
    app.runScript("document.querySelectorAll('iframe, #clicked-link').forEach(e => e.remove()); return null;");
}

// Arguments over the budget never leave the page, through the page script or handed to the relay
// by hand: the call is rejected with the bridge's error and logged, and the bridge goes on. The page
// script does not even copy them: what follows them in the list is never read (the engine's copy
// of a call reads every getter). The budget is one for the whole call, at any depth.
TEST_F(PageIsolationTest, CallsOverTheValueBudgetAreRejected)
{
    const size_t before = app.log().count();
    const std::string answer = app.runScript(R"(
        const sparse = (length) => { const a = []; a.length = length; return a; };
        const nest = (depth) => { let v = 'core'; for (let i = 0; i < depth; i++) v = {v: v}; return v; };
        const over = {
          'typed array': {bytes: new Uint8Array(1 << 20)},
          'list': new Array(1000001).fill(0),
          'sparse list': sparse(1500000),
          'nesting': nest(1000),
        };
        const read = [];
        const outcome = (promise) => promise.then(() => 'answered', (e) => e);
        const outcomes = [];
        for (const [name, value] of Object.entries(over))
          outcomes.push(outcome(tessaly.exec('Test', 'echoArguments', [value, {get after() { read.push(name); }}])));
        outcomes.push(outcome(tessaly.exec('Test', 'echoArguments', [1, [sparse(600000)], {k: sparse(600000)}])));

        const byHand = new Map();
        addEventListener('tessaly-answer', (e) => {
          if (e.detail.callbackId in over) byHand.set(e.detail.callbackId, e.detail.payload);
        });
        for (const [name, value] of Object.entries(over))
          postCall({callbackId: name, service: 'Test', action: 'echoArguments', args: [value]});
        const within = await tessaly.exec('Test', 'echoArguments', [sparse(1000)]);
        while (byHand.size < 4) await new Promise(r => setTimeout(r, 10));
        return [new Set([...await Promise.all(outcomes), ...byHand.values()]), outcomes.length + byHand.size,
                read, within[0][1].length].map(v => v instanceof Set ? [...v] : v);)",
                                             120s);  // where the arguments are copied out, it takes a while
    EXPECT_EQ(answer, R"([["the call's arguments nest too deep or hold too many values"],9,[],1000])");
    size_t refused = 0;
    const auto lines = app.log().lines();
    for (size_t i = before; i < lines.size(); ++i)
        refused += lines[i].find("script call was refused") != std::string::npos;
    EXPECT_EQ(refused, 9u);
}

TEST_F(PageIsolationTest, ArgumentsThatAreNoArrayAreATypeError)
{
    EXPECT_EQ(app.runScript(R"(
        const outcomes = [];
        for (const args of ['ABC', {0: 'A', length: 1}, 5, true])
          outcomes.push(await tessaly.exec('Test', 'echoArguments', args).then(
              () => 'answered', (e) => e instanceof TypeError ? 'TypeError' : 'rejected'));
        for (const args of [undefined, null])
          outcomes.push((await tessaly.exec('Test', 'echoArguments', args)).length);
        return outcomes;)"),
              R"(["TypeError","TypeError","TypeError","TypeError",0,0])");
}

}  // namespace
}  // namespace apptest
