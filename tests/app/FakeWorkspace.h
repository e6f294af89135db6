// A scripted workspace for tests: records every URL it is asked to open and answers later on the
// main loop, as the real one does. Installs itself as the shared workspace while it exists.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "Workspace.h"

namespace apptest {

class FakeWorkspace final : public platform::Workspace {
public:
    FakeWorkspace() { platform::Workspace::setShared(this); }
    ~FakeWorkspace() override { platform::Workspace::setShared(nullptr); }
    FakeWorkspace(const FakeWorkspace&) = delete;
    FakeWorkspace& operator=(const FakeWorkspace&) = delete;

    void openURL(const std::string& url, Completion completion) override
    {
        std::string error;
        {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            error = failure_;
        }
        platform::mainQueueAsync([completion = std::move(completion), error] {
            if (completion)
                completion(error.empty(), error);
        });
    }

    // Later openings fail with this error text; empty: they succeed again.
    void failWith(std::string error)
    {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }

    std::vector<std::string> openedUrls() const
    {
        std::lock_guard lock(mutex_);
        return urls_;
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        urls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::string failure_;
};

}  // namespace apptest
