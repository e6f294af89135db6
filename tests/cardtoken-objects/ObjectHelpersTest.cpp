// The helpers of the object search on their own: the exponent's minimal bytes and the template
// look-up with its number and byte forms.
#include "VESKP11Util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<CK_BYTE>;

TEST(NormalizePublicExponentTest, MinimalBigEndianBytes)
{
    struct Case {
        uint64_t exponent;
        Bytes bytes;
    };
    const Case cases[] = {
        {65537, {0x01, 0x00, 0x01}},
        {3, {0x03}},
        {1ull << 56, {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFFFFFFFFFFull, Bytes(8, 0xFF)},
        {0x0100, {0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exponent);
        CK_BYTE* bytes = nullptr;
        CK_ULONG count = 99;
        ASSERT_EQ(VESKNormalizePublicExponent(c.exponent, &bytes, &count), 1);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes);
        free(bytes);  // the caller owns the block
    }
}

TEST(NormalizePublicExponentTest, ZeroAndMissingOutputsFail)
{
    CK_BYTE* bytes = reinterpret_cast<CK_BYTE*>(0x1);
    CK_ULONG count = 99;
    EXPECT_EQ(VESKNormalizePublicExponent(0, &bytes, &count), 0);
    EXPECT_EQ(bytes, nullptr);  // both outputs cleared
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(VESKNormalizePublicExponent(65537, nullptr, &count), 0);
    EXPECT_EQ(VESKNormalizePublicExponent(65537, &bytes, nullptr), 0);
}

TEST(TemplateLookUpTest, NumbersInHostOrderFromTheFirstEntryOfTheType)
{
    ASSERT_FALSE(isBigEndian());  // these machines are little-endian; the cases below assume it
    const CK_BYTE eight[8] = {0x03, 0, 0, 0, 0, 0, 0, 0};
    const CK_BYTE nine[9] = {0x01, 0x02, 0, 0, 0, 0, 0, 0, 0x7F};
    const CK_BYTE two[2] = {0x34, 0x12};
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE entries[] = {
        {CKA_SIGN, &yes, 1},                          // not a look-up type
        {CKA_CLASS, const_cast<CK_BYTE*>(eight), 8},  // first class entry
        {CKA_CLASS, const_cast<CK_BYTE*>(two), 2},    // never seen
        {CKA_TOKEN, &yes, 1},
        {CKA_KEY_TYPE, const_cast<CK_BYTE*>(nine), 9},  // the first 8 bytes
        {CKA_CERTIFICATE_TYPE, nullptr, 8},             // no value reads 0
        {CKA_LABEL, const_cast<CK_BYTE*>(two), 2},
    };
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        bool found;
        CK_ULONG number;
        CK_ULONG length;
    };
    const Case cases[] = {
        {CKA_CLASS, true, 3, 8}, {CKA_KEY_TYPE, true, 0x0201, 9}, {CKA_CERTIFICATE_TYPE, true, 0, 8},
        {CKA_SIGN, false, 0, 0}, {CKA_MODULUS, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CK_ULONG number = 77;
        CK_ULONG length = 77;
        EXPECT_EQ(get_attr_rec(entries, 7, c.type, &number, &length), c.found);
        if (c.found) {
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(length, c.length);
        }
    }
    // CKA_TOKEN goes into a CK_BBOOL.
    struct HeldToken {
        CK_BBOOL value;
        CK_BYTE behind;
    };
    HeldToken token{0x77, 0x5A};
    CK_ULONG length = 0;
    ASSERT_TRUE(get_attr_rec(entries, 7, CKA_TOKEN, &token.value, &length));
    EXPECT_EQ(token.value, CK_TRUE);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(token.behind, 0x5A);  // one byte written

    CK_VOID_PTR value = nullptr;
    ASSERT_TRUE(get_attr_rec(entries, 7, CKA_LABEL, &value, &length));
    EXPECT_EQ(value, two);  // the entry's own pointer
    EXPECT_EQ(length, 2u);
    EXPECT_FALSE(get_attr_rec(entries, 6, CKA_LABEL, &value, &length));  // beyond the count
}

}  // namespace
