/*
 * Formats received commands as hex lines and appends them to a log file, cutting password commands
 * after their fifth byte. With an empty path fd_ stays -1, which turns both writing and closing
 * into no-ops.
 */
#include "ApduLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cardsim {

// Reads two bytes unchecked, so the caller must test the size first.
static bool carriesPassword(const Bytes& command)
{
    const std::uint8_t cla = command[0];
    const std::uint8_t ins = command[1];
    return ins == 0x20 || ins == 0x24 || (cla == 0x80 && ins == 0x32);
}

std::string apduLogLine(const Bytes& command)
{
    // A password command may be shorter than five bytes, such as a bare header, hence the minimum.
    if (command.size() >= 2 && carriesPassword(command))
        return toHex(command.data(), std::min<std::size_t>(command.size(), 5));
    return toHex(command);
}

ApduLog::ApduLog(const std::string& path)
{
    if (path.empty())
        return;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::runtime_error("cannot open APDU log " + path + ": " + std::strerror(errno));
}

ApduLog::~ApduLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ApduLog::write(const Bytes& command)
{
    if (fd_ < 0)
        return;
    const std::string line = apduLogLine(command) + "\n";
    // A failed log write must not stop the card; the bench notices the missing line.
    [[maybe_unused]] ssize_t written = ::write(fd_, line.data(), line.size());
}

}  // namespace cardsim
