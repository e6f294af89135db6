/*
 * Turns fault rules from text into patterns and decides for each command whether a rule answers in
 * its place. Parsing splits a rule into status word, byte pattern and count; matching looks at the
 * pattern alone, and the plan adds the counting. The plan holds one counter per rule at the same
 * index, so it must see each command once and in order until a restart clears the counters.
 */
#include "FaultPlan.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

namespace cardsim {

static unsigned parseCount(std::string_view digits)
{
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must fill the whole text, so "3x" fails as well as an overflowing number. Zero is
    // refused because nth == 0 already means every match.
    if (error != std::errc() || end != digits.data() + digits.size() || value == 0)
        throw std::invalid_argument("bad command count '#" + std::string(digits) + "'");
    return value;
}

FaultRule FaultRule::parse(std::string_view text)
{
    const std::size_t arrow = text.find("->");
    if (arrow == std::string_view::npos)
        throw std::invalid_argument("missing '->'");
    FaultRule rule;
    // Blanks between pairs are skipped, so "6A82" and "6A 82" give the same two bytes.
    auto sw = parseHex(text.substr(arrow + 2));
    if (!sw || sw->size() != 2)
        throw std::invalid_argument("the status word must be two bytes");
    rule.sw = static_cast<std::uint16_t>((*sw)[0] << 8 | (*sw)[1]);

    std::istringstream words{std::string(text.substr(0, arrow))};
    std::string word;
    bool sawPattern = false;
    bool sawStar = false;
    while (words >> word) {
        // A count already read means this word follows it, as "00" does in "#3 00".
        if (rule.nth != 0)
            throw std::invalid_argument("'#N' must come last");
        if (word[0] == '#') {
            rule.nth = parseCount(std::string_view(word).substr(1));
        } else if (sawStar) {
            throw std::invalid_argument("'*' must end the pattern");
        } else if (word == "*") {
            sawStar = true;
        } else if (word == "??") {
            rule.pattern.push_back(-1);
            sawPattern = true;
        } else {
            // One word may hold several pairs: "00B0" adds two bytes to the pattern.
            auto bytes = parseHex(word);
            if (!bytes)
                throw std::invalid_argument("bad pattern byte '" + word + "'");
            rule.pattern.insert(rule.pattern.end(), bytes->begin(), bytes->end());
            sawPattern = true;
        }
    }
    if (!sawPattern && !sawStar && rule.nth == 0)
        throw std::invalid_argument("no pattern and no '#N'");
    // Without a pattern the rule must count as a prefix, or a bare "#3" would match empty commands
    // only.
    rule.anyRest = sawStar || !sawPattern;
    return rule;
}

bool FaultRule::matches(const Bytes& command) const
{
    if (command.size() < pattern.size())
        return false;
    if (!anyRest && command.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] >= 0 && command[i] != pattern[i])
            return false;
    return true;
}

// The counters take their size from rules_, not from the moved-from parameter, which works because
// rules_ is declared first.
FaultPlan::FaultPlan(std::vector<FaultRule> rules) : rules_(std::move(rules)), matchCounts_(rules_.size(), 0)
{
}

std::optional<std::uint16_t> FaultPlan::next(const Bytes& command)
{
    std::optional<std::uint16_t> fired;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (!rules_[i].matches(command))
            continue;
        // Counting goes on after a rule has fired, so leaving the loop early would put the later
        // rules' counts behind.
        ++matchCounts_[i];
        if (!fired && (rules_[i].nth == 0 || rules_[i].nth == matchCounts_[i]))
            fired = rules_[i].sw;
    }
    return fired;
}

void FaultPlan::restart()
{
    matchCounts_.assign(rules_.size(), 0);
}

}  // namespace cardsim
