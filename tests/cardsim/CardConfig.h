// The simulator's configuration: "key = value" settings from config files and the command line,
// resolved into the card's contents and the link options. The keys are listed in
// tests/bench-env/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FaultPlan.h"
#include "Hex.h"
#include "RsaKey.h"

namespace cardsim {

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PasswordConfig {
    bool present = true;
    Bytes secret;
    unsigned tries = 5;     // left when the card starts (0 = blocked)
    unsigned maxTries = 5;  // restored by a matching VERIFY
};

struct CardConfig {
    Bytes atr;
    PasswordConfig signature;
    PasswordConfig authentication;
    std::uint16_t blockedSw = 0x63C0;
    bool answer6300 = false;                                      // 63 00 instead of 63 Cx (x >= 1)
    std::map<std::uint16_t, Bytes> dataFiles;                     // the token information and certificates present
    std::map<std::uint16_t, std::shared_ptr<const RsaKey>> keys;  // the key files present
    std::vector<FaultRule> faults;
};

struct LinkConfig {
    std::uint16_t port = 35963;
    std::string apduLog;  // empty: no log
    std::string control;  // empty: no control socket
};

class Settings {
public:
    // Relative file names in values are looked up in fixturesDir.
    explicit Settings(std::string fixturesDir) : fixturesDir_(std::move(fixturesDir)) {}

    // Later settings replace earlier ones, except "fault", which adds a rule each time.
    void set(std::string_view key, std::string_view value);
    // "key = value" lines; blank lines and lines starting with '#' are skipped.
    void readText(std::string_view text, std::string_view origin);
    void readFile(const std::string& path);

    // Both throw ConfigError naming the setting that cannot be used.
    CardConfig card() const;
    LinkConfig link() const;

private:
    std::string path(const std::string& value) const;
    Bytes fileBytes(const std::string& key, const std::string& value) const;

    std::string fixturesDir_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> faults_;
};

}  // namespace cardsim
