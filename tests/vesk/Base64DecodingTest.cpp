// Reading base-64 signatures: skipped characters, whole padded groups, and what does not decode.
#include <gtest/gtest.h>

#include "Base64Decoding.h"

namespace {

struct Case {
    const char* text;
    std::optional<std::string> bytes;  // nothing: does not decode
};

TEST(Base64Decoding, DecodesStandardBase64AndSkipsCharactersOutsideTheAlphabet)
{
    const Case cases[] = {
        {"", std::string()},
        {"TWFu", std::string("Man")},
        {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},
        {"TW\r\nFu\nTQ==\n", std::string("ManM")},
        {" T W F u ", std::string("Man")},
        {"+/+/", std::string("\xfb\xff\xbf", 3)},
        {"AAAA", std::string("\0\0\0", 3)},
        {"\n\t", std::string()},
        {"TWF", std::nullopt},       // not a whole group
        {"TQ", std::nullopt},        // unpadded
        {"TQ==TWFu", std::nullopt},  // padding before the end
        {"T===", std::nullopt},
        {"====", std::nullopt},
        {"TW=u", std::nullopt},
        {"T-Q_==", std::string("M")},  // the URL-safe letters are not in the alphabet: skipped
    };
    for (const Case& c : cases) {
        const std::optional<shell::Bytes> decoded = decodeBase64(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(decoded.has_value()) << "'" << c.text << "'";
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << "'" << c.text << "'";
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << "'" << c.text << "'";
    }
}

}  // namespace
