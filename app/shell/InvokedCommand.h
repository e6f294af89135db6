// One script call as a plugin action receives it.
#pragma once

#include <string>
#include <vector>

#include "Value.h"

namespace shell {

class InvokedCommand {
public:
    InvokedCommand(std::string callbackId, std::string className, std::string methodName, List arguments)
        : callbackId_(std::move(callbackId)), className_(std::move(className)), methodName_(std::move(methodName)),
          arguments_(std::move(arguments))
    {
    }

    const std::string& callbackId() const { return callbackId_; }
    const std::string& className() const { return className_; }    // the service name as the script gave it
    const std::string& methodName() const { return methodName_; }  // the action
    const List& arguments() const { return arguments_; }

    // Raises a PlatformException ("RangeException") for an index beyond the list.
    const Value& argumentAtIndex(size_t index) const;
    // The same for a text; an argument of another kind raises a PlatformException too.
    const std::string& textAtIndex(size_t index) const;
    // A list whose every element is a text (a null element counts as another kind).
    std::vector<std::string> textListAtIndex(size_t index) const;

private:
    std::string callbackId_;
    std::string className_;
    std::string methodName_;
    List arguments_;
};

}  // namespace shell
