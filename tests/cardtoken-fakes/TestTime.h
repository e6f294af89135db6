// Time services for tests: a clock that only moves when the code under test sleeps (each sleep is
// recorded), and a fixed local time of day.
#pragma once

#include "PlatformTime.h"

#include <functional>
#include <mutex>
#include <vector>

class TestTime final : public plat::TimeServices {
public:
    double absoluteSeconds() override;
    void sleepMilliseconds(uint32_t milliseconds) override;
    plat::LocalTime localTimeNow() override;

    void setLocalTime(const plat::LocalTime& time);
    // Called at every sleep, before the clock moves (for example to wait for another thread).
    void setOnSleep(std::function<void()> hook);
    std::vector<uint32_t> sleeps();

private:
    std::mutex mutex_;
    uint64_t nowMilliseconds_ = 5000;
    std::vector<uint32_t> sleeps_;
    std::function<void()> onSleep_;
    plat::LocalTime local_{2024, 1, 31, 9, 5, 7, 42};
};

// Installs a TestTime for the life of a scope.
class ScopedTestTime {
public:
    ScopedTestTime() { plat::setTimeServices(&time_); }
    ~ScopedTestTime() { plat::setTimeServices(nullptr); }
    TestTime& operator*() { return time_; }
    TestTime* operator->() { return &time_; }

private:
    TestTime time_;
};
