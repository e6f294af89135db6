// cardsim: the virtual identity card behind pcscd's vpcd reader driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "ApduLog.h"
#include "CardConfig.h"
#include "VirtualCard.h"
#include "VpcdLink.h"

namespace {

const char kUsage[] = "usage: cardsim [--config FILE]... [--KEY=VALUE | --KEY VALUE]...\n"
                      "The default card (" CARDSIM_DEFAULT_CONFIG ") comes first, then each config file and\n"
                      "setting in the order given. Keys: see tests/bench-env/README.md (port, log, control, atr,\n"
                      "sig.*, auth.*, blocked-sw, sw-6300, file.XXXX, token.FIELD, fault).\n";

}  // namespace

// Applies the default card, then the arguments from left to right, and builds the card only when
// all are read. Bad input exits with 2, as an unusable control socket does in runLink; a driver
// that is unreachable or lost gives 1.
int main(int argc, char** argv)
{
    cardsim::Settings settings(CARDSIM_FIXTURES_DIR);
    try {
        settings.readFile(CARDSIM_DEFAULT_CONFIG);
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (arg.rfind("--", 0) != 0)
                throw cardsim::ConfigError("unexpected argument '" + arg + "'");
            arg.erase(0, 2);
            std::string value;
            // Splits at the first equals sign, so a value may contain more of them: "--log=a=b"
            // sets log to "a=b". The value is copied out before erase cuts it off.
            if (const auto equals = arg.find('='); equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.erase(equals);
            } else if (i + 1 < argc) {
                // Takes the next argument as the value even if it starts with dashes, and the
                // increment keeps the loop from reading it again as a key.
                value = argv[++i];
            } else {
                throw cardsim::ConfigError("--" + arg + " needs a value");
            }
            if (arg == "config")
                settings.readFile(value);
            else
                settings.set(arg, value);
        }
        cardsim::VirtualCard card(settings.card());
        const cardsim::LinkConfig link = settings.link();
        cardsim::ApduLog log(link.apduLog);
        return cardsim::runLink(card, log, link);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cardsim: %s\n%s", error.what(), kUsage);
        return 2;
    }
}
