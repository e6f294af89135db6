// The APDU log: one line per command APDU received, in hex. Password commands keep only their
// header and the Lc byte, never their data.
#pragma once

#include <string>

#include "Hex.h"

namespace cardsim {

// The log line of one command, without the line end.
std::string apduLogLine(const Bytes& command);

class ApduLog {
public:
    // Appends to the file (an empty path logs nothing); throws std::runtime_error when it cannot
    // be opened.
    explicit ApduLog(const std::string& path);
    ~ApduLog();
    ApduLog(const ApduLog&) = delete;
    ApduLog& operator=(const ApduLog&) = delete;

    // Written whole with one write(2) before the command is answered, so a reader that got the
    // answer finds the line. The file is opened for appending, so others may truncate it.
    void write(const Bytes& command);

private:
    int fd_ = -1;
};

}  // namespace cardsim
