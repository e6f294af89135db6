// The system log: diagnostics of the application, one line per call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(std::string_view line) = 0;

    // The process-wide log; tests put a recording log in its place.
    static SystemLog& shared();
    static void setShared(SystemLog* log);  // null restores the real one
};

// Writes one line to the shared system log, control characters escaped (see escapedLogLine).
void log(std::string_view line);

// The line with its control characters (below U+0020, and U+007F) written as \n, \r, \t or \xNN.
std::string escapedLogLine(std::string_view line);

}  // namespace platform
