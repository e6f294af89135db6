// The simulator's settings: what config files and command lines may say, and what they refuse.
#include <gtest/gtest.h>

#include <string>

#include "CardConfig.h"

namespace cardsim {
namespace {

// Reads the default config anew on each call, so overrides made in one test or case do not reach
// another.
Settings defaults()
{
    Settings settings(CARDSIM_FIXTURES_DIR);
    settings.readFile(CARDSIM_DEFAULT_CONFIG);
    return settings;
}

// Pins the contents of the default config, so a change to that file may need a matching change
// here.
TEST(CardConfig, DefaultCard)
{
    const CardConfig card = defaults().card();
    EXPECT_EQ(toHex(card.atr), "3B 88 01 54 45 53 54 43 41 52 44 8B");
    EXPECT_EQ(card.signature.tries, 5u);
    EXPECT_EQ(card.signature.maxTries, 5u);
    EXPECT_EQ(card.authentication.tries, 3u);
    EXPECT_TRUE(card.signature.present);
    EXPECT_TRUE(card.authentication.present);
    EXPECT_EQ(card.blockedSw, 0x63C0);
    EXPECT_FALSE(card.answer6300);
    EXPECT_EQ(card.dataFiles.size(), 5u);
    EXPECT_EQ(card.dataFiles.at(0x0006).size(), 160u);
    EXPECT_EQ(card.dataFiles.at(0x0002), card.dataFiles.at(0x000B));
    // Stops the test on a wrong count, before the key is looked up.
    ASSERT_EQ(card.keys.size(), 2u);
    EXPECT_EQ(card.keys.at(0x001A)->modulusBytes(), 256u);
    EXPECT_TRUE(card.faults.empty());
    const LinkConfig link = defaults().link();
    EXPECT_EQ(link.port, 35963);
    EXPECT_TRUE(link.apduLog.empty());
    EXPECT_TRUE(link.control.empty());
}

TEST(CardConfig, TextFormAndOverrides)
{
    Settings settings = defaults();
    // The # in "#1 -> 6F 00" belongs to the value, since only a # at the start of a line makes a
    // comment. The lower-case "file.000a" has to reach the same entry as "file.000A".
    settings.readText("# comment\n"
                      "\n"
                      "  sig.tries =  2  \n"
                      "file.000a = absent\n"
                      "sig.tries = 3\n"
                      "fault = #1 -> 6F 00\n"
                      "fault = 00 B0 * -> 6B 00\n"
                      "port = 35964\n"
                      "log = /tmp/x.log\n"
                      "control = /tmp/x.sock\n"
                      "sig.password = hex:00 FF 20\n",
                      "test");
    const CardConfig card = settings.card();
    EXPECT_EQ(card.signature.tries, 3u) << "the later value wins";
    EXPECT_EQ(card.dataFiles.count(0x000A), 0u);
    EXPECT_EQ(card.faults.size(), 2u) << "faults add up";
    // The final 20 is a blank once decoded. It survives because trimming works on the text before
    // the hex is converted.
    EXPECT_EQ(toHex(card.signature.secret), "00 FF 20");
    const LinkConfig link = settings.link();
    EXPECT_EQ(link.port, 35964);
    EXPECT_EQ(link.apduLog, "/tmp/x.log");
    EXPECT_EQ(link.control, "/tmp/x.sock");
}

TEST(CardConfig, PasswordStates)
{
    // Settings not listed in a case keep their defaults, 5 tries of 5 for the signature password.
    // That is why the absent file still shows 5 and 5, and why 15 tries stand beside a maximum of
    // 5.
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        unsigned tries, maxTries;
        bool present;
    } cases[] = {
        {{{"sig.max-tries", "10"}}, 10, 10, true},  // tries follow max-tries unless set
        {{{"sig.max-tries", "10"}, {"sig.tries", "4"}}, 4, 10, true},
        {{{"sig.blocked", "yes"}}, 0, 5, true},
        {{{"sig.blocked", "off"}, {"sig.tries", "15"}}, 15, 5, true},
        {{{"file.001B", "absent"}}, 5, 5, false},
    };
    for (const Case& c : cases) {
        Settings settings = defaults();
        for (const auto& [key, value] : c.settings)
            settings.set(key, value);
        const CardConfig card = settings.card();
        EXPECT_EQ(card.signature.tries, c.tries);
        EXPECT_EQ(card.signature.maxTries, c.maxTries);
        EXPECT_EQ(card.signature.present, c.present);
    }
}

// Every refusal names the setting, so a test that passes a wrong one learns which.
TEST(CardConfig, RefusesWhatItCannotUse)
{
    // Several values lie one step past a limit: 16 tries over 15, 256 password characters over
    // 255, 0x100000000 over 0xFFFFFFFF and minor version 256 over 255.
    struct Case {
        std::string key, value, mention;
    } cases[] = {
        {"sig.tries", "16", "sig.tries"},
        {"sig.tries", "-1", "sig.tries"},
        {"sig.tries", "three", "sig.tries"},
        {"auth.max-tries", "0", "auth.max-tries"},
        {"sig.blocked", "maybe", "sig.blocked"},
        {"blocked-sw", "6A82", "blocked-sw"},
        {"blocked-sw", "63", "blocked-sw"},
        {"sw-6300", "2", "sw-6300"},
        {"atr", "3B 8", "atr"},
        {"atr", "3B", "atr"},
        {"port", "0", "port"},
        {"port", "70000", "port"},
        {"sig.password", "hex:", "sig.password"},
        {"sig.password", std::string(256, 'A'), "sig.password"},
        {"file.0001", "no-such-file.der", "file.0001"},
        {"file.0001", "hex:3", "file.0001"},
        {"file.001A", "sig-user.der", "file.001A"},  // not a key
        {"file.001B", "sig-user.der", "file.001B"},  // a password file is present or absent
        {"token.label", std::string(33, 'L'), "token.label"},
        {"token.flags", "0x100000000", "token.flags"},
        {"token.hardwareVersion", "1", "token.hardwareVersion"},
        {"token.hardwareVersion", "1.256", "token.hardwareVersion"},
    };
    for (const Case& c : cases) {
        // The value is cut to 40 characters because one password case is 256 characters long.
        SCOPED_TRACE(c.key + " = " + c.value.substr(0, 40));
        Settings settings = defaults();
        // All three calls are needed, as a bad value is stored by set() and refused later: the
        // port by link(), the others by card().
        try {
            settings.set(c.key, c.value);
            settings.card();
            settings.link();
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            // The reason text may change freely as long as the key stays in the message.
            EXPECT_NE(std::string(error.what()).find(c.mention), std::string::npos) << error.what();
        }
    }
}

TEST(CardConfig, RefusesUnknownKeysFaultsAndLines)
{
    // Covers a well-formed ID that the card lacks, an ID that is too short, an unknown and an
    // empty token field, and a prefix in the wrong case.
    const char* keys[] = {"sig.retries", "file.0003", "file.1B", "token.nothing", "token.", "FILE.0001", ""};
    for (const char* key : keys) {
        Settings settings = defaults();
        EXPECT_THROW(settings.set(key, "1"), ConfigError) << key;
    }
    Settings settings = defaults();
    // Unlike other values, a fault rule is refused by set() itself.
    EXPECT_THROW(settings.set("fault", "00 B0 *"), ConfigError);
    try {
        settings.readText("sig.tries = 1\nno equals sign\n", "card.conf");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find("card.conf:2"), std::string::npos) << error.what();
    }
    EXPECT_THROW(settings.readFile("/nonexistent/card.conf"), ConfigError);
}

TEST(CardConfig, TokenFieldsNeedTheTokenInformationFile)
{
    Settings settings = defaults();
    // Both settings are accepted one by one; the conflict only shows when card() finds no file
    // 0006 to patch.
    settings.set("file.0006", "absent");
    settings.set("token.model", "X");
    EXPECT_THROW(settings.card(), ConfigError);
    // Replaces "absent" with a file of three bytes. The model setting is still stored, so the
    // patch is tried again and now fails on the size.
    settings.set("file.0006", "hex:00 01 02");
    EXPECT_THROW(settings.card(), ConfigError) << "too short for the field";
}

TEST(CardConfig, PasswordFilePresentNeedsAPassword)
{
    // Starts without the default config, so no password is set while both password files count as
    // present.
    Settings settings(CARDSIM_FIXTURES_DIR);
    settings.set("atr", "3B 00");
    EXPECT_THROW(settings.card(), ConfigError);
    // With both password files gone no password is required, and an ATR alone makes a valid card
    // without data files or keys.
    settings.set("file.001B", "absent");
    settings.set("file.0018", "absent");
    const CardConfig empty = settings.card();
    EXPECT_TRUE(empty.dataFiles.empty());
    EXPECT_TRUE(empty.keys.empty());
}

}  // namespace
}  // namespace cardsim
