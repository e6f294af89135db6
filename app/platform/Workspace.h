// The workspace: opens a URL in the user's default application for it (the browser for web pages).
#pragma once

#include <functional>
#include <string>

namespace platform {

class Workspace {
public:
    // Called on the main thread once the opening was tried; error is empty on success.
    using Completion = std::function<void(bool opened, const std::string& error)>;

    virtual ~Workspace() = default;
    // Main thread only. The completion may be empty.
    virtual void openURL(const std::string& url, Completion completion) = 0;

    static Workspace& shared();
    static void setShared(Workspace* workspace);  // tests; null restores the real one
};

}  // namespace platform
