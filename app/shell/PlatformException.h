// The exception that argument access and the platform's value accessors raise inside an action.
#pragma once

#include <stdexcept>
#include <string>

namespace shell {

class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name))
    {
    }

    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }
    // Name and reason in one line, as diagnostics write it.
    std::string debugDescription() const { return name_ + ": " + what(); }

private:
    std::string name_;
};

inline constexpr const char* kRangeException = "RangeException";
inline constexpr const char* kInvalidArgumentException = "InvalidArgumentException";

// A caught exception as diagnostics write it: a platform exception by its debug description, any
// other by its text.
inline std::string exceptionDescription(const std::exception& exception)
{
    if (const auto* platform = dynamic_cast<const PlatformException*>(&exception))
        return platform->debugDescription();
    return exception.what();
}

}  // namespace shell
