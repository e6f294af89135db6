#include "InvokedCommand.h"

#include "PlatformException.h"

namespace shell {

const Value& InvokedCommand::argumentAtIndex(size_t index) const {
    if (index >= arguments_.size())
        throw PlatformException(kRangeException, "index " + std::to_string(index) + " beyond bounds of " +
                                                     std::to_string(arguments_.size()) + " arguments");
    return arguments_[index];
}

}  // namespace shell
