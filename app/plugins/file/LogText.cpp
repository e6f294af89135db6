/*
 * Builds the text in one pass over the elements; an empty list gives ().
 */
#include "LogText.h"

namespace file {

std::string listDescription(const std::vector<std::string>& elements)
{
    std::string text = "(";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"';
        for (const char c : elements[i]) {
            // An unescaped trailing backslash would seem to escape the closing quote.
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + ")";
}

}  // namespace file
