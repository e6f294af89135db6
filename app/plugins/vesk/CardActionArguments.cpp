/*
 * Neither reader checks anything itself: the value accessors do. textListArgument keeps the list's
 * order, and an empty list gives an empty vector.
 */
#include "CardActionArguments.h"

namespace vesk {

const std::string& textArgument(const shell::InvokedCommand& command, size_t index) {
    return command.argumentAtIndex(index).text();
}

std::vector<std::string> textListArgument(const shell::InvokedCommand& command, size_t index) {
    std::vector<std::string> texts;
    for (const shell::Value& element : command.argumentAtIndex(index).list()) texts.push_back(element.text());
    return texts;
}

}  // namespace vesk
