// One HTML file to PDF through the application's PDF plugin, timed from the page script's call to
// the end of the print: pdf_bench HTML_FILE PDF_FILE [RUNS]. Prints one time in seconds per run.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "AppHarness.h"
#include "MemoryAllocator.h"
#include "PrintQueue.h"

namespace {

std::string literal(const std::string& text)
{
    gchar* escaped = g_strescape(text.c_str(), nullptr);
    std::string out = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the application's start does, before anything allocates much.
    platform::configureMemoryAllocator();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HTML_FILE PDF_FILE [RUNS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream html;
    html << in.rdbuf();
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

    apptest::AppHarness& app = apptest::AppHarness::instance();
    // The page keeps the HTML, so that each run's call carries only its name.
    app.runScript("window.benchHtml = " + literal(html.str()) + "; return true;");
    const std::string call =
        "return await pdfAction(\"createPdfWithoutDialog\", [window.benchHtml, " + literal(argv[2]) + ", {}]);";
    for (int run = 0; run < runs; ++run) {
        const size_t before = pdf::PrintQueue::shared().finishedCount();
        const auto start = std::chrono::steady_clock::now();
        app.runScript(call);
        if (!apptest::waitUntil([&] { return pdf::PrintQueue::shared().finishedCount() > before; },
                                std::chrono::seconds(300))) {
            std::fprintf(stderr, "the print did not end\n");
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.3f\n", took.count());
        std::fflush(stdout);
    }
    return 0;
}
