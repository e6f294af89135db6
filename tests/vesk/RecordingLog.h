// A system log that keeps its lines for the test to read; installed for the test's lifetime.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "SystemLog.h"

class RecordingLog final : public platform::SystemLog {
public:
    RecordingLog() { platform::SystemLog::setShared(this); }
    ~RecordingLog() override { platform::SystemLog::setShared(nullptr); }

    void write(std::string_view line) override
    {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
