// Card actions called from a page script in the application's web view, and their answers as the
// script saw them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesktest {

using Bytes = std::vector<uint8_t>;

struct Answer {
    bool ok = false;
    std::string kind;     // "bytes", "list", "text", "null"
    std::string payload;  // base 64 for bytes; comma-separated elements for a list

    Bytes bytes() const;                    // the bytes of a bytes payload
    std::vector<std::string> list() const;  // the elements of a list payload
};

// A JavaScript string literal of the text.
std::string literal(const std::string& text);

// Runs the action with its argument list (a script expression, which may use cardActions.pin).
Answer callAction(const std::string& action, const std::string& argumentsScript);

// Sends all actions in one script turn and waits for every answer; answers in the order given.
std::vector<Answer> callTogether(const std::vector<std::pair<std::string, std::string>>& actions);

Bytes decodeBase64(const std::string& text);

}  // namespace vesktest
