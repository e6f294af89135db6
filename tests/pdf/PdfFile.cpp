/*
 * Learns about a PDF by running pdfinfo and pdftotext as child processes and picking values out of
 * their printed output with regular expressions. A single read fills the struct, and the other
 * queries compute from those stored fields without starting a tool again. A tool that cannot start
 * or ends badly raises an exception, while a line that is merely absent from the output leaves its
 * field at the default.
 */
#include "PdfFile.h"

#include <glib.h>

#include <regex>
#include <stdexcept>

namespace pdftest {
namespace {

// Takes argv by value because the spawn call wants mutable char pointers, which point into these
// strings, and a null pointer to end the list.
std::string run(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool spawned =
        g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status, &error);
    const std::string output = out ? out : "", messages = err ? err : "";
    g_free(out);
    g_free(err);
    // GLib sets the error only when the spawn itself fails; a started child that ends badly is
    // caught by the status check below.
    if (!spawned) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(argv[0] + " did not start: " + message);
    }
    if (!g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error(argv[0] + " failed: " + messages);
    return output;
}

std::string unescaped(std::string text)
{
    // The ampersand comes last so that nothing is decoded twice: "&amp;lt;" becomes "&lt;", not
    // "<".
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities)
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), character);
    return text;
}

}  // namespace

PdfFile PdfFile::read(const std::string& path)
{
    PdfFile pdf;
    const std::string info = run({"pdfinfo", path});
    std::smatch match;
    if (std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))")))
        pdf.pages = std::stoi(match[1]);
    if (std::regex_search(info, match, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
        pdf.width = std::stod(match[1]);
        pdf.height = std::stod(match[2]);
    }
    if (std::regex_search(info, match, std::regex(R"(Page rot:\s+(\d+))")))
        pdf.rotation = std::stoi(match[1]);

    const std::string boxes = run({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", "1", "-l", "1", path, "-"});
    static const std::regex word(
        R"RE(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)RE");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it)
        pdf.words.push_back(
            {unescaped((*it)[5]), std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    return pdf;
}

std::string PdfFile::text() const
{
    std::string joined;
    for (const Word& w : words)
        joined += (joined.empty() ? "" : " ") + w.text;
    return joined;
}

bool PdfFile::landscape() const
{
    // A quarter turn swaps the sides: 595 x 842 with rotation 90 is landscape. A square page never
    // is.
    const bool turned = rotation % 180 != 0;
    return turned ? height > width : width > height;
}

}  // namespace pdftest
