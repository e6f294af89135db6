// Fault rules: their syntax, what they match, and when they fire.
#include <gtest/gtest.h>

#include "FaultPlan.h"

namespace cardsim {
namespace {

// A typo in a test's hex makes value() throw, which fails the test instead of letting it run on
// wrong bytes.
Bytes hex(const char* text)
{
    return parseHex(text).value();
}

// The cases vary the spacing as well as the syntax: blanks around the arrow are optional, and
// pattern bytes may be joined or apart. A count without a pattern must come out with anyRest set.
TEST(FaultPlan, ParsesRules)
{
    struct Case {
        const char* text;
        std::vector<int> pattern;
        bool anyRest;
        unsigned nth;
        std::uint16_t sw;
    } cases[] = {
        {"#3 -> 6A82", {}, true, 3, 0x6A82},
        {"  #12->6F 00 ", {}, true, 12, 0x6F00},
        {"00 B0 * -> 6B 00", {0x00, 0xB0}, true, 0, 0x6B00},
        {"00B0 ?? 00 -> 6B00", {0x00, 0xB0, -1, 0x00}, false, 0, 0x6B00},
        {"80 2A * #2 -> 6982", {0x80, 0x2A}, true, 2, 0x6982},
        {"* -> 6F00", {}, true, 0, 0x6F00},
    };
    for (const Case& c : cases) {
        // Names the rule in each failure below, since the compared values alone do not tell which
        // case broke.
        SCOPED_TRACE(c.text);
        const FaultRule rule = FaultRule::parse(c.text);
        EXPECT_EQ(rule.pattern, c.pattern);
        EXPECT_EQ(rule.anyRest, c.anyRest);
        EXPECT_EQ(rule.nth, c.nth);
        EXPECT_EQ(rule.sw, c.sw);
    }
}

// Each text breaks one rule of the syntax: "0" is half a pair, "#0" would mean every match, "00 *
// B0" goes on after the star, and "-> 6A82" has no trigger at all.
TEST(FaultPlan, RefusesMalformedRules)
{
    const char* cases[] = {"#3 6A82",    "#3 -> 6A",      "#3 -> 6A 82 00",  "#0 -> 6A82",
                           "#x -> 6A82", "#3 00 -> 6A82", "00 * B0 -> 6A82", "0 -> 6A82",
                           "GG -> 6A82", "-> 6A82",       "00 B0 -> 6X82"};
    for (const char* text : cases)
        EXPECT_THROW(FaultRule::parse(text), std::invalid_argument) << text;
}

// Without a star the lengths must agree, so one byte more or less is a mismatch; with it, the bare
// prefix is enough. "#1" matches whatever it is given because matches() leaves the count to the
// plan.
TEST(FaultPlan, Matches)
{
    struct Case {
        const char* rule;
        const char* command;
        bool matches;
    } cases[] = {
        {"00 B0 * -> 6B00", "00 B0 00 00 FF", true},
        {"00 B0 * -> 6B00", "00 B0", true},
        {"00 B0 * -> 6B00", "00 B1 00 00 FF", false},
        {"00 B0 * -> 6B00", "00", false},
        {"00 B0 00 00 FF -> 6B00", "00 B0 00 00 FF", true},
        {"00 B0 00 00 FF -> 6B00", "00 B0 00 00 FF 00", false},
        {"00 B0 00 00 FF -> 6B00", "00 B0 00 00", false},
        {"?? ?? 00 00 -> 6B00", "80 2A 00 00", true},
        {"#1 -> 6B00", "12 34", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaultRule::parse(c.rule).matches(hex(c.command)), c.matches) << c.rule << " on " << c.command;
}

TEST(FaultPlan, FiresOnTheNthMatchAndRestarts)
{
    // The first rule counts reads only, the second all commands. The third command is read number
    // 2 and gives 6B00; the fourth is read number 3 but command number 4, so the second rule
    // answers 6F00.
    FaultPlan plan({FaultRule::parse("00 B0 * #2 -> 6B 00"), FaultRule::parse("#4 -> 6F 00")});
    const Bytes read = hex("00 B0 00 00 01");
    const Bytes select = hex("00 A4 04 0C");
    EXPECT_FALSE(plan.next(read));
    EXPECT_FALSE(plan.next(select));
    EXPECT_EQ(plan.next(read), 0x6B00);
    EXPECT_EQ(plan.next(read), 0x6F00);
    EXPECT_FALSE(plan.next(read));
    plan.restart();
    // Had the counters survived the restart, the first rule would be past its second match and
    // could not fire again.
    EXPECT_FALSE(plan.next(read));
    EXPECT_EQ(plan.next(read), 0x6B00);
}

}  // namespace
}  // namespace cardsim
