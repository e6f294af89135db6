// For the bodies of callbacks that C code calls (GLib signal handlers and sources, libsoup's and
// WebKit's callbacks): an exception must not unwind through the C frames that called them.
#pragma once

#include <exception>

namespace platform {

// Runs the body; an exception that leaves it is handed to onException with its description
// (what(), or null for one that is no std::exception) and goes no further. False when one did.
template <typename Body, typename OnException>
bool guardCallback(Body&& body, OnException&& onException) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception& exception) {
        onException(exception.what());
    } catch (...) {
        onException(nullptr);
    }
    return false;
}

}  // namespace platform
