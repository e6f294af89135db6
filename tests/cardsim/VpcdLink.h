// The simulator's side of vpcd's socket protocol: it connects to the reader driver, answers its
// frames (2-byte big-endian length, then the payload) and serves the optional control socket.
#pragma once

#include "ApduLog.h"
#include "CardConfig.h"
#include "VirtualCard.h"

namespace cardsim {

// Serves until the connection ends. Returns the process exit code: non-zero when the driver
// could not be reached or the connection was lost. Messages go to stderr.
int runLink(VirtualCard& card, ApduLog& log, const LinkConfig& config);

}  // namespace cardsim
