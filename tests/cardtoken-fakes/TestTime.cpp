/*
 * A simulated clock that moves only by the sleeps it records; one mutex guards its state, so a
 * test can read or set it while another thread uses it.
 */
#include "TestTime.h"

double TestTime::absoluteSeconds()
{
    std::lock_guard lock(mutex_);
    // Whole milliseconds keep the arithmetic of waits exact.
    return static_cast<double>(nowMilliseconds_) / 1000.0;
}

void TestTime::sleepMilliseconds(uint32_t milliseconds)
{
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = onSleep_;
    }
    // Runs with the mutex released, so a hook may call sleeps() or absoluteSeconds() without
    // deadlocking.
    if (hook)
        hook();
    std::lock_guard lock(mutex_);
    sleeps_.push_back(milliseconds);
    nowMilliseconds_ += milliseconds;
}

plat::LocalTime TestTime::localTimeNow()
{
    std::lock_guard lock(mutex_);
    return local_;
}

void TestTime::setLocalTime(const plat::LocalTime& time)
{
    std::lock_guard lock(mutex_);
    local_ = time;
}

void TestTime::setOnSleep(std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    onSleep_ = std::move(hook);
}

std::vector<uint32_t> TestTime::sleeps()
{
    std::lock_guard lock(mutex_);
    return sleeps_;
}
