// The virtual card bench, driven from inside a test: pcscd with the vpcd reader driver and the
// card simulator behind it. Every call returns when the state it asks for is real (the reader
// reports the card, the daemon accepts clients, a process has ended) and throws BenchError when
// that does not happen. See tests/bench-env/README.md.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "BenchError.h"

namespace bench {

// Simulator settings ("key", "value"), laid over the default card (tests/cardsim/default.conf).
using CardSettings = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kDefaultFriendlyName = "Virtual PCD";

// The default card's passwords, as tests/cardsim/default.conf sets them. Test secrets all the
// same: no test prints them.
inline const std::string kSignaturePassword = "SIGN2345";
inline const std::string kAuthenticationPin = "4711";

// The bench's state folder: $TESSALY_BENCH_DIR, else <build tree>/bench.
std::string benchDir();
// The socket of the bench's pcscd, <bench folder>/pcscd.comm. Every process that talks to the
// bench has it in PCSCLITE_CSOCK_NAME (the CTest fixture sets it; bench-ctl prints it); the calls
// below throw BenchError, saying how to run, in a process without it.
std::string daemonSocket();
// A file of tests/fixtures/.
std::string fixturePath(const std::string& name);

// The reader that holds the card ("Virtual PCD 00 00" on the default bench) and the second
// reader, which never has one ("Virtual PCD 00 01").
std::string readerName();
std::string secondReaderName();

// The default bench: pcscd with the readers named kDefaultFriendlyName and the default card in
// the first, its retry counters and session fresh, and an empty APDU log. Cheap when the bench
// already runs so (the card is reset in place), else it restarts what differs.
void restoreDefault();

// A new card with these settings in the first reader (simulator restarted).
void restartCard(const CardSettings& settings = {});
// Takes the card out: stops the simulator, returns once the reader reports no card.
void removeCard();
// Puts the card back: the last card's settings, its state fresh.
void insertCard();

// Restarts pcscd with readers "<friendlyName> 00 00" and "<friendlyName> 00 01", and a card with
// these settings in the first.
void restartDaemon(const std::string& friendlyName, const CardSettings& settings = {});
// Runs pcscd with no reader configured: listing readers fails (SCARD_E_NO_READERS_AVAILABLE).
void startDaemonWithoutReaders();
// Stops the simulator and pcscd: the PC/SC service is down (SCARD_E_NO_SERVICE).
void stopDaemon();

// The APDU log of the card: one line per command received since the last clear, upper-case hex
// bytes separated by blanks ("00 A4 02 0C 02 00 06"); VERIFY lines end after Lc.
std::vector<std::string> apduLog();
void clearApduLog();

}  // namespace bench
