/*
 * A file that cannot be opened, an absent line and an unreadable number all end at the same
 * fallback.
 */
#include "Umask.h"

#include <fstream>
#include <string>

namespace platform {

mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        try {
            // Base 8, leading blank skipped: "0022" gives 022, decimal 18.
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
        } catch (const std::exception&) {
            break;
        }
    }
    return 077;
}

}  // namespace platform
