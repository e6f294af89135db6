#include "SystemLog.h"

#include <syslog.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

class SyslogLog final : public SystemLog {
public:
    SyslogLog()
    {
        // Echoed to stderr as well: a desktop session often has no syslog reader at hand.
        openlog("Tessaly", LOG_PID | LOG_PERROR, LOG_USER);
    }
    void write(std::string_view line) override
    {
        const std::string text(line);
        syslog(LOG_NOTICE, "%s", text.c_str());
    }
};

std::atomic<SystemLog*> replacement{nullptr};

}  // namespace

SystemLog& SystemLog::shared()
{
    if (SystemLog* log = replacement.load())
        return *log;
    static SyslogLog real;
    return real;
}

void SystemLog::setShared(SystemLog* log)
{
    replacement.store(log);
}

std::string escapedLogLine(std::string_view line)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        }
    }
    return escaped;
}

// Lines carry texts the page chose (service names, paths, URLs): escaped here, once, so that none
// can start a line of its own or steer a terminal.
void log(std::string_view line)
{
    SystemLog::shared().write(escapedLogLine(line));
}

}  // namespace platform
