/*
 * Runs each DER reader on short hex inputs and checks the result, the outputs and the cursor
 * together. Success moves the cursor past the whole element, while failure leaves it in place and
 * clears the outputs. To prove the clearing, outputs start at values that no failing case may
 * leave behind. The header tests come first because they cover the length and bounds rules in
 * detail; the later ones add what each reader does with the content. The readers do not compare
 * tags, and several cases give them an element of another type on purpose.
 */
#include "DerReader.h"
#include "DerTestBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace dertest;

namespace {

// The defaults let a failing row stop after ok, as its outputs must all be zero. contentOffset
// counts from the start of the input and so equals the size of the header.
struct HeaderCase {
    const char* name;
    Bytes input;
    bool ok;
    uint32_t derClass = 0;
    int primitive = 0;
    uint32_t tag = 0;
    uint32_t contentOffset = 0;
    uint32_t contentLength = 0;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fills up the content so that long-form lengths can be tested without spelling out 128 or 256
// octets.
Bytes withContent(const char* header, size_t contentSize)
{
    Bytes out = hex(header);
    out.resize(out.size() + contentSize, 0xAA);
    return out;
}

// The numbers after ok are class, primitive, tag, content offset and content length. In 04 82 01
// 00 the 82 announces two length octets, giving 0x0100 = 256 and an offset of 4. An 80 announces
// none and reads as length zero, not as the indefinite form. Five length octets are accepted and
// folded to the last four, so 01 00 00 00 02 gives 2 at offset 7.
const HeaderCase kHeaderCases[] = {
    {"SequenceOfInteger", hex("30 03 02 01 05"), true, 0, 0, 16, 2, 3},
    {"LongFormOneOctet", withContent("04 81 80", 128), true, 0, 1, 4, 3, 128},
    {"LongFormTwoOctets", withContent("04 82 01 00", 256), true, 0, 1, 4, 4, 256},
    {"Octet80IsLengthZero", hex("04 80 AA"), true, 0, 1, 4, 2, 0},
    {"TrailingBytesStayForTheNextRead", hex("02 01 05 FF FF"), true, 0, 1, 2, 2, 1},
    {"ContextSpecificConstructed", hex("A0 03 02 01 02"), true, 2, 0, 0, 2, 3},
    {"PrivatePrimitive", hex("C1 00"), true, 3, 1, 1, 2, 0},
    {"Tag31TakenAsItStands", hex("1F 01 00"), true, 0, 1, 31, 2, 1},
    {"FiveLengthOctetsKeepTheLastFour", hex("04 85 01 00 00 00 02 AA BB"), true, 0, 1, 4, 7, 2},

    {"Empty", {}, false},
    {"IdentifierOnly", hex("30"), false},
    {"ContentPastTheEnd", hex("30 05 02 01"), false},
    {"LengthOctetsPastTheEnd", hex("04 84 00 00"), false},
    {"LengthOctetsEndOneShort", hex("04 82 01"), false},
    {"127LengthOctetsAnnouncedTwoGiven", hex("04 FF 00 01"), false},
    {"ContentOneOctetShort", hex("04 84 00 00 00 03 AA BB"), false},
    {"Length84FFFFFFFF", hex("04 84 FF FF FF FF 00 00"), false},
    // Header size plus length wraps a 32-bit sum to 2 and 1: both fit what is left if added blindly.
    {"Length84WrapsToTwo", hex("04 84 FF FF FF FC AA BB"), false},
    {"Length85WrapsToOne", hex("04 85 00 FF FF FF FA 00"), false},
};

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, ReadsOrLeavesTheCursor)
{
    const HeaderCase& c = GetParam();
    Input input(c.input);
    DerCursor cursor = input.cursor();
    // No row expects 99, so an output that the reader leaves unwritten shows up on success and on
    // failure alike.
    uint32_t derClass = 99, tag = 99, length = 99;
    int primitive = 99;
    // Starts non-null so that the null expected after a failure must come from the reader.
    const uint8_t* content = input.data();

    const bool ok = parseHeader(&cursor, &derClass, &primitive, &tag, &content, &length);

    ASSERT_EQ(ok, c.ok);
    if (!ok) {
        EXPECT_EQ(cursor.next, input.data());
        EXPECT_EQ(cursor.remaining, input.size());
        EXPECT_EQ(content, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(derClass, 0u);
        EXPECT_EQ(primitive, 0);
        EXPECT_EQ(tag, 0u);
        return;
    }
    EXPECT_EQ(derClass, c.derClass);
    EXPECT_EQ(primitive, c.primitive);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(length, c.contentLength);
    EXPECT_EQ(content, input.data() + c.contentOffset);
    // The next read begins right where this content ends, even when the content is empty.
    EXPECT_EQ(cursor.next, content + length);
    // Whatever follows the element has to be left, such as the two FF octets in
    // TrailingBytesStayForTheNextRead.
    EXPECT_EQ(cursor.remaining, input.size() - c.contentOffset - c.contentLength);
}

INSTANTIATE_TEST_SUITE_P(Der, HeaderTable, testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DerHeader, OutputsAreOptional)
{
    Input input(hex("30 03 02 01 05"));
    DerCursor cursor = input.cursor();
    EXPECT_TRUE(parseHeader(&cursor, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(cursor.remaining, 0u);
    // The same cursor is now at its end, and an empty cursor is a failed read.
    EXPECT_FALSE(parseHeader(&cursor, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A null cursor is refused with false.
    EXPECT_FALSE(parseHeader(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The cursor, not the buffer, bounds every read: a child that runs past its parent's content fails
// even where the buffer still holds the bytes.
TEST(DerHeader, NestedElementCannotLeaveItsParent)
{
    // In the first row the parent holds 02 03 01: the child claims three octets and has one,
    // although the buffer goes on with 00 01. In the wrapping row the child's 6 header octets plus
    // 0xFFFFFFFE come to 4 in 32 bits, which would seem to fit the parent's 8.
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"ChildLongerThanParent", hex("30 03 02 03 01 00 01")},
        {"ChildLengthOctetsOutsideParent", hex("30 02 04 82 01 00")},
        {"ChildWrapsInsideParent", hex("30 08 04 84 FF FF FF FE AA BB 00 00")},
        {"ChildHeaderCutByParent", hex("30 01 02 01 05")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input(c.input);
        DerCursor outer = input.cursor();
        const uint8_t* content = nullptr;
        uint32_t length = 0;
        // The parent has to be readable, so that the failure below can only come from the child.
        ASSERT_TRUE(parseSequence(&outer, &content, &length));
        DerCursor inner{content, length};
        const uint8_t* childContent = input.data();
        uint32_t childLength = 7;
        EXPECT_FALSE(parseOctetString(&inner, &childContent, &childLength));
        EXPECT_EQ(childContent, nullptr);
        EXPECT_EQ(childLength, 0u);
        // The failed child leaves its cursor at the start of the parent's content, so the caller
        // could try another reader there.
        EXPECT_EQ(inner.next, content);
        EXPECT_EQ(inner.remaining, length);
    }
}

struct IntegerCase {
    const char* input;
    bool ok;
    uint32_t value;
};

// Only the last four octets count and no sign is applied: 01 02 03 04 05 loses its 01, and FF is
// 255, not -1. Empty content is a successful zero.
TEST(DerReaders, IntegerFoldsTheLastFourOctetsUnsigned)
{
    const IntegerCase cases[] = {
        {"02 03 01 00 01", true, 65537},
        {"02 01 FF", true, 255},
        {"02 05 01 02 03 04 05", true, 0x02030405},
        {"02 00", true, 0},
        {"02 04 FF FF FF FF", true, 0xFFFFFFFF},
        {"30 01 07", true, 7},  // the tag is the caller's business
        {"02 02 01", false, 0},
        {"02", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Input input(hex(c.input));
        DerCursor cursor = input.cursor();
        // Matches no expected value, so the zero after a failure must have been written by the
        // reader.
        uint32_t value = 12345;
        ASSERT_EQ(parseInteger(&cursor, &value), c.ok);
        EXPECT_EQ(value, c.value);
        // The element is consumed whole even when its leading octets do not reach the value.
        EXPECT_EQ(cursor.remaining, c.ok ? 0u : input.size());
    }
}

// The value is the first content octet as it stands, not reduced to 0 or 1, and further octets are
// consumed unseen: 01 02 05 06 gives 05. Unlike an integer, a boolean without content fails.
TEST(DerReaders, BooleanNeedsOneContentOctet)
{
    const struct {
        const char* input;
        bool ok;
        uint8_t value;
    } cases[] = {
        // clang-format off
        {"01 01 FF", true, 0xFF},
        {"01 01 00", true, 0x00},
        {"01 02 05 06", true, 0x05},
        {"01 00", false, 0},
        {"01 02 FF", false, 0},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Input input(hex(c.input));
        DerCursor cursor = input.cursor();
        uint8_t value = 0x42;
        ASSERT_EQ(parseBoolean(&cursor, &value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(cursor.remaining, c.ok ? 0u : input.size());
    }
}

TEST(DerReaders, NullTakesAnyElementWhole)
{
    // Three pieces: an empty element, a three-octet integer and a lone identifier. The two good
    // reads take 2 + 3 of the 6 octets, and the third fails on the last one.
    Input input(hex("05 00 02 01 05 30"));
    DerCursor cursor = input.cursor();
    EXPECT_TRUE(parseNull(&cursor));
    EXPECT_TRUE(parseNull(&cursor));
    EXPECT_EQ(cursor.remaining, 1u);
    EXPECT_FALSE(parseNull(&cursor));
    EXPECT_EQ(cursor.remaining, 1u);
}

// The content readers differ only in name: each takes the next element, whatever its tag.
TEST(DerReaders, ContentReadersHandOutTheContent)
{
    using Reader = bool (*)(DerCursor*, const uint8_t**, uint32_t*);
    const struct {
        const char* name;
        Reader read;
    } readers[] = {
        {"parseBitString", parseBitString}, {"parseOctetString", parseOctetString},
        {"parseSequence", parseSequence},   {"parseSet", parseSet},
        {"parsePrivate", parsePrivate},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        // C3 is a private-class tag that none of the universal types has, so success shows that
        // the tag is not compared. The 05 00 behind it must stay unread.
        Input good(hex("C3 02 AA BB 05 00"));
        DerCursor cursor = good.cursor();
        const uint8_t* content = nullptr;
        uint32_t length = 0;
        ASSERT_TRUE(r.read(&cursor, &content, &length));
        EXPECT_EQ(content, good.data() + 2);
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(cursor.next, good.data() + 4);
        EXPECT_EQ(cursor.remaining, 2u);

        // Claims three content octets where two are given.
        Input bad(hex("C3 03 AA BB"));
        cursor = bad.cursor();
        content = bad.data();
        length = 9;
        EXPECT_FALSE(r.read(&cursor, &content, &length));
        EXPECT_EQ(content, nullptr);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(cursor.next, bad.data());
    }
}

// The leading 00 is the count of unused bits. It is handed out with the data, so callers have to
// step over it themselves.
TEST(DerReaders, BitStringKeepsItsUnusedBitsOctet)
{
    Input input(hex("03 03 00 AB CD"));
    DerCursor cursor = input.cursor();
    const uint8_t* content = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(parseBitString(&cursor, &content, &length));
    EXPECT_EQ(Bytes(content, content + length), hex("00 AB CD"));
}

// The function pointer lets rows for different readers share one test, as the text readers have
// the same signature.
struct TextCase {
    const char* name;
    bool (*read)(DerCursor*, plat::Value**);
    Bytes input;
    bool ok;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// The first subidentifier holds two arcs, and from 80 on the first arc is 2: 79 gives 1.39, 80
// gives 2.0, and 88 37 is 8 * 128 + 55 = 1079, so 2.999. An OID may be empty, but its last octet
// may not have the continuation bit set, as in 55 84. C0 80 is an overlong form of zero, which
// UTF-8 forbids.
const TextCase kTextCases[] = {
    {"OidCommonName", parseOid, hex("06 03 55 04 03"), true, "2.5.4.3"},
    {"OidRsaSha256", parseOid, hex("06 09 2A 86 48 86 F7 0D 01 01 0B"), true, "1.2.840.113549.1.1.11"},
    {"OidFirstArcTwoLarge", parseOid, hex("06 02 88 37"), true, "2.999"},
    {"OidFirstSubidentifier79", parseOid, hex("06 01 4F"), true, "1.39"},
    {"OidFirstSubidentifier80", parseOid, hex("06 01 50"), true, "2.0"},
    {"OidEmptyContent", parseOid, hex("06 00"), true, ""},
    {"OidLargest32BitSubidentifier", parseOid, hex("06 06 2A 8F FF FF FF 7F"), true, "1.2.4294967295"},
    {"OidLastOctetContinues", parseOid, hex("06 02 55 84"), false, ""},
    // 2^32 + 3 would come out as 2.5.4.3 if folded in 32 bits.
    {"OidSubidentifierBeyond32Bits", parseOid, hex("06 07 55 04 90 80 80 80 03"), false, ""},
    {"OidTruncated", parseOid, hex("06 05 55 04 03"), false, ""},
    {"Utf8Ascii", parseUTF8String, hex("0C 03 61 62 63"), true, "abc"},
    {"Utf8TwoOctetCharacter", parseUTF8String, hex("0C 02 C3 A4"), true, "\xC3\xA4"},
    {"Utf8Empty", parseUTF8String, hex("0C 00"), true, ""},
    {"Utf8CutCharacter", parseUTF8String, hex("0C 01 C3"), false, ""},
    {"Utf8Overlong", parseUTF8String, hex("0C 02 C0 80"), false, ""},
    {"PrintableAscii", parsePrintableString, hex("13 02 45 45"), true, "EE"},
    {"PrintableOctetAbove7F", parsePrintableString, hex("13 02 45 C4"), false, ""},
    {"UtcTimeAsItStands", parseUTCTime, hex("17 0D 32 36 30 31 30 31 30 30 30 30 30 30 5A"), true, "260101000000Z"},
    {"UtcTimeOctetAbove7F", parseUTCTime, hex("17 01 80"), false, ""},
};

class TextTable : public testing::TestWithParam<TextCase> {};

// Each row runs twice on fresh cursors, with and without an output, and both runs must agree on
// success and on the final position.
TEST_P(TextTable, DecodesOrFailsWithoutMoving)
{
    const TextCase& c = GetParam();
    Input input(c.input);
    DerCursor cursor = input.cursor();
    plat::Value* text = reinterpret_cast<plat::Value*>(&cursor);  // must be overwritten
    // Has to stop the test on a wrong outcome, before the start value could reach the holder.
    ASSERT_EQ(c.read(&cursor, &text), c.ok);
    plat::ValueHolder held(text);
    if (!c.ok) {
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(cursor.next, input.data());
        EXPECT_EQ(cursor.remaining, input.size());
    } else {
        // Applies to empty content as well: the result is an empty string, not null.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->kind(), plat::Value::Kind::String);
        EXPECT_EQ(text->text(), c.text);
        EXPECT_EQ(cursor.remaining, 0u);
    }

    // Without a place for the text, the content is still checked.
    DerCursor again = input.cursor();
    // A caller that only wants to skip the element still gets false for bad content, such as the
    // cut UTF-8 character.
    EXPECT_EQ(c.read(&again, nullptr), c.ok);
    EXPECT_EQ(again.remaining, c.ok ? 0u : input.size());
}

// The row names end up in the test names, where GoogleTest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Der, TextTable, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
