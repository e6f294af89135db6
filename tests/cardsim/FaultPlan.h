// Fault injection: rules that answer a chosen status word instead of running a command.
//
// A rule is written "<trigger> -> <SW>". The trigger is "#N" (the Nth command since the card
// started), or a pattern of hex bytes where "??" matches any byte and a final "*" any rest,
// optionally followed by "#N" (only the Nth command that matches).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Hex.h"

namespace cardsim {

struct FaultRule {
    std::vector<int> pattern;  // byte values, -1 for "??"
    bool anyRest = true;       // the pattern is a prefix (final "*", or no pattern at all)
    unsigned nth = 0;          // 0: every match
    std::uint16_t sw = 0;

    // Throws std::invalid_argument with the reason when the text is not a rule.
    static FaultRule parse(std::string_view text);
    bool matches(const Bytes& command) const;
};

class FaultPlan {
public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<FaultRule> rules);

    // Called once per command, in order. Every rule counts its own matches; the first rule that
    // fires gives the status word.
    std::optional<std::uint16_t> next(const Bytes& command);
    void restart();

private:
    std::vector<FaultRule> rules_;
    std::vector<unsigned> matchCounts_;
};

}  // namespace cardsim
