/*
 * Checks how the contents of the settings file decide whether a layer traces. The parameterised
 * test writes one kind of contents, sends a probe line through the card layer and looks for it in
 * the folder. The other tests take the steps apart: the property list is read into a dictionary, a
 * value becomes plain text, and path and level go into a TraceEnv record together or not at all.
 */
#include "TraceFixture.h"

#include "PlatformValue.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The body goes in unescaped, so a caller can build contents that are valid XML but have the wrong
// types.
std::string plistWith(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// Settings contents and whether the card layer traces under them.
struct SettingsCase {
    const char* name;
    // Gets the trace folder as an argument because its path is known only once the fixture exists.
    // The NoFile case writes nothing.
    std::function<void(TraceSettingsFile&, const std::string& folder)> write;
    bool traces;
};

// Prints the name alone, since the stored function has no readable form.
void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceSettingsTest : public TraceTest, public ::testing::WithParamInterface<SettingsCase> {};

// The probe is an ERR line, which level 4 selects, so a missing line can only come from the
// settings. In the negative cases the folder must stay empty, which also rules out a file under
// another name.
TEST_P(TraceSettingsTest, CardLayerTracesOnlyWithBothKeysAsUsableStrings)
{
    GetParam().write(settings, folder.slashed());
    VESK_cmn_TraceErr(VESK_CRDLIB_GetEnv, VESK_TRACE_CRDLIB, "S.cpp", 5, "probe");
    if (GetParam().traces)
        EXPECT_THAT(messagesOf(ownTraceLines(cardFile())), ElementsAre("probe"));
    else
        EXPECT_THAT(folder.files(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Contents, TraceSettingsTest,
    ::testing::Values(
        SettingsCase{"Xml",
                     [](TraceSettingsFile& s, const std::string& f) {
                         s.write({{"PATH_CRDLIB", f}, {"LEVEL_CRDLIB", "4"}});
                     },
                     true},
        SettingsCase{"Binary",
                     [](TraceSettingsFile& s, const std::string& f) {
                         s.write({{"PATH_CRDLIB", f}, {"LEVEL_CRDLIB", "4"}}, true);
                     },
                     true},
        SettingsCase{"LevelMissing",
                     [](TraceSettingsFile& s, const std::string& f) {
                         // The level is there, but under the token layer's key, so this also shows
                         // that one layer doesn't borrow from the other.
                         s.write({{"PATH_CRDLIB", f}, {"LEVEL_PKCS11", "4"}});
                     },
                     false},
        SettingsCase{"PathMissing",
                     [](TraceSettingsFile& s, const std::string& f) {
                         s.write({{"PATH_PKCS11", f}, {"LEVEL_CRDLIB", "4"}});
                     },
                     false},
        SettingsCase{"EmptyPath",
                     [](TraceSettingsFile& s, const std::string&) {
                         s.write({{"PATH_CRDLIB", ""}, {"LEVEL_CRDLIB", "4"}});
                     },
                     false},
        SettingsCase{"NonAsciiPath",
                     [](TraceSettingsFile& s, const std::string& f) {
                         s.write({{"PATH_CRDLIB", f + "\xC3\xA9/"}, {"LEVEL_CRDLIB", "4"}});
                     },
                     false},
        SettingsCase{"LevelNotAString",
                     [](TraceSettingsFile& s, const std::string& f) {
                         // Written raw because write() takes its values as strings, and this case
                         // needs an integer.
                         s.writeRaw(plistWith("<dict><key>PATH_CRDLIB</key><string>" + f
                                              + "</string><key>LEVEL_CRDLIB</key><integer>4</integer></dict>"));
                     },
                     false},
        SettingsCase{"TopLevelNotADictionary",
                     [](TraceSettingsFile& s, const std::string& f) {
                         s.writeRaw(plistWith("<array><string>" + f + "</string></array>"));
                     },
                     false},
        SettingsCase{"NotAPropertyList",
                     [](TraceSettingsFile& s, const std::string&) { s.writeRaw("PATH_CRDLIB=/tmp/\n"); }, false},
        SettingsCase{"EmptyFile", [](TraceSettingsFile& s, const std::string&) { s.writeRaw(""); }, false},
        SettingsCase{"NoFile", [](TraceSettingsFile&, const std::string&) {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader fills path and level only when both keys are there. With the path alone, even the path
// in the record must keep its old value.
TEST_F(TraceTest, ReaderLeavesTheRecordAsItWasWhenAKeyIsMissing)
{
    settings.write({{"PATH_CRDLIB", "/somewhere/"}});
    TraceEnv env;
    strcpy(env.path, "kept");
    env.level = 7;
    VESK_CRDLIB_GetEnv(&env);
    EXPECT_STREQ(env.path, "kept");
    EXPECT_EQ(env.level, 7);

    // Leading blanks are skipped and the number is cut to eight bits: 300 becomes 44, and -2
    // becomes 254.
    settings.write(
        {{"PATH_CRDLIB", "/somewhere/"}, {"LEVEL_CRDLIB", "  300"}, {"PATH_PKCS11", "/else/"}, {"LEVEL_PKCS11", "-2"}});
    VESK_CRDLIB_GetEnv(&env);
    EXPECT_STREQ(env.path, "/somewhere/");
    EXPECT_EQ(env.level, 300 & 0xFF);
    // Uses the same record again, so the token layer's values must replace both of the card
    // layer's.
    VESK_PKCS11_GetEnv(&env);
    EXPECT_STREQ(env.path, "/else/");
    EXPECT_EQ(env.level, 254);
}

TEST_F(TraceTest, PropertyListReadersGiveTheTopLevelDictionary)
{
    settings.write({{"PATH_PKCS11", "/p/"}});
    plat::ValueHolder path(plat::makeString(TraceSettingsFile::path(), plat::TextEncoding::UTF8));
    // Both layers have a reader of their own with the same signature, and both must give the same
    // result.
    for (auto* read : {VESKgetPlistFromFile, VESKgetPlistFromFile_PKCS11}) {
        plat::Value* dict = nullptr;
        ASSERT_TRUE(read(path.get(), &dict));
        plat::ValueHolder owned(dict);
        ASSERT_EQ(dict->kind(), plat::Value::Kind::Dictionary);
        ASSERT_NE(dict->get("PATH_PKCS11"), nullptr);
        EXPECT_EQ(dict->get("PATH_PKCS11")->text(), "/p/");
    }
    settings.remove();
    // Starts as null so that the check below shows a failed read leaves no dictionary behind.
    plat::Value* none = nullptr;
    EXPECT_FALSE(VESKgetPlistFromFile(path.get(), &none));
    EXPECT_EQ(none, nullptr);
}

// Text that can't be taken over whole gives an empty string, not a shortened one: 1023 characters
// pass, 1024 give nothing. A number and a null value also give an empty string.
TEST(TraceStringTest, ConversionKeepsAsciiTextUpTo1023Bytes)
{
    struct Case {
        plat::Value* value;
        std::string expected;
    } cases[] = {
        {plat::makeString("/var/tmp/", plat::TextEncoding::UTF8), "/var/tmp/"},
        {plat::makeString(std::string(1023, 'a'), plat::TextEncoding::UTF8), std::string(1023, 'a')},
        {plat::makeString(std::string(1024, 'a'), plat::TextEncoding::UTF8), ""},
        {plat::makeString("caf\xC3\xA9", plat::TextEncoding::UTF8), ""},
        {plat::makeNumber(5), ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        char* text = getSF2String(c.value);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
        // The text comes back in a buffer of its own, even when empty, and the caller has to free
        // it.
        free(text);
        plat::release(c.value);
    }
}

}  // namespace
