#include "SystemLog.h"

#include <syslog.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

class SyslogLog final : public SystemLog {
public:
    SyslogLog() {
        // Echoed to stderr as well: a desktop session often has no syslog reader at hand.
        openlog("Tessaly", LOG_PID | LOG_PERROR, LOG_USER);
    }
    void write(std::string_view line) override {
        const std::string text(line);
        syslog(LOG_NOTICE, "%s", text.c_str());
    }
};

std::atomic<SystemLog*> replacement{nullptr};

}  // namespace

SystemLog& SystemLog::shared() {
    if (SystemLog* log = replacement.load()) return *log;
    static SyslogLog real;
    return real;
}

void SystemLog::setShared(SystemLog* log) { replacement.store(log); }

void log(std::string_view line) { SystemLog::shared().write(line); }

}  // namespace platform
