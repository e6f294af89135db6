// Clocks and sleeping, behind a small interface so that tests can drive waits and fix the time of
// day without real time passing.
#pragma once

#include <cstdint>

namespace plat {

// Broken-down local time of day.
struct LocalTime {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class TimeServices {
public:
    virtual ~TimeServices() = default;
    // A clock in seconds that never goes back; only differences are meaningful.
    virtual double absoluteSeconds() = 0;
    virtual void sleepMilliseconds(uint32_t milliseconds) = 0;
    // The local time now; safe to call from several threads at once.
    virtual LocalTime localTimeNow() = 0;
};

// The implementation in use: the system's unless a test installed another. Not exported.
TimeServices& timeServices();
// Installs an implementation (null: back to the system's). It must outlive every caller.
void setTimeServices(TimeServices* services);

}  // namespace plat
