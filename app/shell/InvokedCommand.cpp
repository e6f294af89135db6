/*
 * Gives actions checked access to their arguments; the text and list forms both go through
 * argumentAtIndex, so they share its bounds check.
 */
#include "InvokedCommand.h"

#include "PlatformException.h"

namespace shell {

const Value& InvokedCommand::argumentAtIndex(size_t index) const
{
    // With two arguments, index 2 raises "index 2 beyond bounds of 2 arguments".
    if (index >= arguments_.size())
        throw PlatformException(kRangeException, "index " + std::to_string(index) + " beyond bounds of "
                                                     + std::to_string(arguments_.size()) + " arguments");
    return arguments_[index];
}

const std::string& InvokedCommand::textAtIndex(size_t index) const
{
    return argumentAtIndex(index).text();
}

std::vector<std::string> InvokedCommand::textListAtIndex(size_t index) const
{
    std::vector<std::string> texts;
    for (const Value& element : argumentAtIndex(index).list())
        texts.push_back(element.text());
    return texts;
}

}  // namespace shell
