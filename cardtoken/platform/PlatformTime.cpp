/*
 * Reads the time and sleeps through POSIX calls, behind a pointer that can be swapped at run time.
 * Callers get their object from timeServices(), which looks at one atomic pointer on each call and
 * otherwise falls back to the system's object. A swap therefore shows at the next call, while a
 * reference handed out earlier still leads to the old object.
 */
#include "PlatformTime.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace plat {

namespace {

class SystemTime final : public TimeServices {
public:
    double absoluteSeconds() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

    void sleepMilliseconds(uint32_t milliseconds) override
    {
        // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanosecond part below one
        // second, as nanosleep demands.
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        // A signal cuts the sleep short and leaves the rest in left, so the loop sleeps on instead
        // of starting over.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    LocalTime localTimeNow() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm parts{};
        localtime_r(&ts.tv_sec, &parts);
        LocalTime t;
        t.year = parts.tm_year + 1900;
        t.month = parts.tm_mon + 1;
        t.day = parts.tm_mday;
        t.hour = parts.tm_hour;
        t.minute = parts.tm_min;
        t.second = parts.tm_sec;
        t.millisecond = static_cast<int>(ts.tv_nsec / 1000000L);
        return t;
    }
};

std::atomic<TimeServices*> gInstalled{nullptr};

}  // namespace

TimeServices& timeServices()
{
    TimeServices* installed = gInstalled.load(std::memory_order_acquire);
    if (installed != nullptr)
        return *installed;
    // Made on first use and never destroyed: the keychain-event thread may trace during exit.
    static TimeServices* system = new SystemTime;
    return *system;
}

void setTimeServices(TimeServices* services)
{
    gInstalled.store(services, std::memory_order_release);
}

}  // namespace plat
