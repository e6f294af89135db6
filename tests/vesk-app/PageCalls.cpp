/*
 * Turns a card action into page script, runs it through the application harness and reads the
 * answer back from one line of text. A call passes through callScript, runScript, unquoted and
 * parse, which yields an Answer whose payload is still text; bytes() and list() decode it on
 * demand. callTogether sends several calls in one script and splits the joined result into the
 * same kind of line.
 */
#include "PageCalls.h"

#include <glib.h>

#include <sstream>
#include <stdexcept>

#include "AppHarness.h"

namespace vesktest {
namespace {

// The script's result is a JSON string without escapes: strip its quotes.
std::string unquoted(const std::string& json)
{
    // The size check keeps a lone quote, which is both first and last character, from passing and
    // making size - 2 wrap around.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        throw std::runtime_error("the page answered no text: " + json);
    return json.substr(1, json.size() - 2);
}

// "OK bytes:TWFu" gives ok, kind "bytes" and payload "TWFu"; "OK null" has no colon and leaves the
// payload empty. Only the first colon after the blank separates, so a payload may hold more.
Answer parse(const std::string& line)
{
    Answer answer;
    const size_t blank = line.find(' ');
    const size_t colon = line.find(':', blank);
    answer.ok = line.compare(0, blank, "OK") == 0;
    if (colon == std::string::npos) {
        answer.kind = line.substr(blank + 1);
    } else {
        answer.kind = line.substr(blank + 1, colon - blank - 1);
        answer.payload = line.substr(colon + 1);
    }
    return answer;
}

std::string callScript(const std::string& action, const std::string& argumentsScript)
{
    // The arguments are pasted as script, unescaped, so texts must go through literal() first.
    return "cardActions.call(" + literal(action) + ", " + argumentsScript + ")";
}

}  // namespace

Bytes Answer::bytes() const
{
    return decodeBase64(payload);
}

std::vector<std::string> Answer::list() const
{
    std::vector<std::string> elements;
    if (payload.empty())
        return elements;
    std::stringstream stream(payload);
    for (std::string element; std::getline(stream, element, ',');)
        elements.push_back(element);
    return elements;
}

std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

Answer callAction(const std::string& action, const std::string& argumentsScript)
{
    return parse(unquoted(
        apptest::AppHarness::instance().runScript("return await " + callScript(action, argumentsScript) + ";")));
}

// Promise.all keeps the order of the calls, not of their completion. The bar that joins the lines
// is neither in the base-64 alphabet nor the list separator.
std::vector<Answer> callTogether(const std::vector<std::pair<std::string, std::string>>& actions)
{
    std::string calls;
    for (const auto& [action, arguments] : actions)
        calls += (calls.empty() ? "" : ", ") + callScript(action, arguments);
    const std::string joined = unquoted(apptest::AppHarness::instance().runScript(
        "return (await Promise.all([" + calls + "])).join(\"|\");", std::chrono::seconds(60)));
    std::vector<Answer> answers;
    std::stringstream stream(joined);
    for (std::string line; std::getline(stream, line, '|');)
        answers.push_back(parse(line));
    return answers;
}

Bytes decodeBase64(const std::string& text)
{
    gsize length = 0;
    guchar* decoded = g_base64_decode(text.c_str(), &length);
    // Copied before the free, since GLib allocated the buffer and g_free must release it.
    Bytes bytes(decoded, decoded + length);
    g_free(decoded);
    return bytes;
}

}  // namespace vesktest
