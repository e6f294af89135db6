/*
 * Checks the helpers that turn numbers, object identifiers and counted bytes into platform values,
 * and those that store such values in a dictionary. Tables drive the conversions, with a null
 * result or a missing entry standing for input that does not convert. Values returned to a test
 * are put in a ValueHolder, while the last test releases its dictionary by hand to follow
 * ownership of the stored value.
 */
#include "ValueHelpers.h"
#include "DerTestBytes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

using namespace dertest;

namespace {

// Borrows the vector's memory, so the vector has to outlive the result and must not be resized
// meanwhile.
PlatCountedData counted(Bytes& bytes)
{
    return PlatCountedData{bytes.size(), bytes.data()};
}

TEST(ValueHelpers, NumberHoldsTheInteger)
{
    // The two extremes and -1 would show a lost sign or a narrowed value.
    for (int32_t value : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        plat::ValueHolder number(CFNumberWithInt(value));
        ASSERT_TRUE(number);
        EXPECT_EQ(number.get()->kind(), plat::Value::Kind::Number);
        EXPECT_EQ(number.get()->number(), value);
    }
}

TEST(ValueHelpers, OidTextFromCountedBytes)
{
    // The first octet packs two arcs: 0x55 is 85 = 2 * 40 + 5, giving 2.5. The octets 04 and 03
    // follow as arcs of their own.
    Bytes cn = hex("55 04 03");
    PlatCountedData oid = counted(cn);
    plat::ValueHolder text(CFStringWithOID(&oid));
    ASSERT_TRUE(text);
    EXPECT_EQ(text.get()->text(), "2.5.4.3");

    // A length without bytes is refused just like a null pointer to the whole structure.
    PlatCountedData missing{3, nullptr};
    EXPECT_EQ(CFStringWithOID(&missing), nullptr);
    EXPECT_EQ(CFStringWithOID(nullptr), nullptr);
}

TEST(ValueHelpers, StringStopsAtTheFirstZeroByte)
{
    // The text is cut at the zero first and only then checked against the encoding. So 41 00 FF is
    // good ASCII "A", while 41 C3 00 A4 fails as UTF-8, because the cut leaves C3 without its
    // second byte.
    const struct {
        const char* name;
        Bytes bytes;
        plat::TextEncoding encoding;
        bool made;
        std::string text;
    } cases[] = {
        {"NoZero", text("VESK"), plat::TextEncoding::ASCII, true, "VESK"},
        {"ZeroInside", hex("41 42 00 43"), plat::TextEncoding::ASCII, true, "AB"},
        {"NonAsciiAfterZeroIgnored", hex("41 00 FF"), plat::TextEncoding::ASCII, true, "A"},
        {"LeadingZero", hex("00 41"), plat::TextEncoding::ASCII, true, ""},
        {"Empty", {}, plat::TextEncoding::ASCII, true, ""},
        {"NonAscii", hex("41 C3 A4"), plat::TextEncoding::ASCII, false, ""},
        {"Utf8", hex("41 C3 A4"), plat::TextEncoding::UTF8, true, "A\xC3\xA4"},
        {"Utf8CutAtZero", hex("41 C3 00 A4"), plat::TextEncoding::UTF8, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The block has exactly the row's size and no terminator after it, so a helper that looked
        // for a zero past the given length would be caught by the sanitizer.
        Input input(c.bytes);
        plat::ValueHolder made(CFStringWithCString(input.data(), input.size(), c.encoding));
        ASSERT_EQ(static_cast<bool>(made), c.made);
        if (c.made) {
            EXPECT_EQ(made.get()->kind(), plat::Value::Kind::String);
            EXPECT_EQ(made.get()->text(), c.text);
        }
    }
    EXPECT_EQ(CFStringWithCString(nullptr, 2, plat::TextEncoding::ASCII), nullptr);
}

using Setter = void (*)(plat::Value*, const plat::Value*, const PlatCountedData*);

TEST(ValueHelpers, DictionaryStoresOnlyWhatConverts)
{
    // The number setter takes the bytes in host order, so 01 00 00 00 is 1 on a little-endian
    // machine and 0x01000000 on a big-endian one.
    const int32_t one = std::endian::native == std::endian::little ? 1 : 0x01000000;
    const struct {
        const char* name;
        Setter set;
        Bytes bytes;
        bool stored;
        plat::Value::Kind kind = plat::Value::Kind::Data;
        std::string text = {};
        int32_t number = 0;
    } cases[] = {
        {"DataCopiesEveryByte", CFDictionarySetCssmData, hex("01 00 02"), true, plat::Value::Kind::Data},
        {"DataEmpty", CFDictionarySetCssmData, {}, true, plat::Value::Kind::Data},
        {"StringUpToZero", CFDictionarySetCssmDataAsString, hex("56 45 53 4B 00 58"), true, plat::Value::Kind::String,
         "VESK"},
        {"StringNotAscii", CFDictionarySetCssmDataAsString, hex("56 C5"), false},
        {"NumberHostOrder", CFDictionarySetCssmDataAsNumber, hex("01 00 00 00"), true, plat::Value::Kind::Number, "",
         one},
        {"NumberFirstFourBytes", CFDictionarySetCssmDataAsNumber, hex("FF FF FF FF 07"), true,
         plat::Value::Kind::Number, "", -1},
        {"NumberTooShort", CFDictionarySetCssmDataAsNumber, hex("01 00 00"), false},
    };
    plat::ValueHolder key(plat::makeString("ScSerialNumber", plat::TextEncoding::ASCII));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy is needed because the table is const and counted takes a modifiable vector.
        Bytes bytes = c.bytes;
        PlatCountedData data = counted(bytes);
        plat::ValueHolder dictionary(plat::makeDictionary());
        c.set(dictionary.get(), key.get(), &data);
        plat::Value* value = dictionary.get()->get("ScSerialNumber");
        // Input that does not convert must leave no entry at all, not an empty one. Fewer than
        // four bytes make no number, whereas a fifth byte is ignored.
        ASSERT_EQ(value != nullptr, c.stored);
        if (!c.stored)
            continue;
        ASSERT_EQ(value->kind(), c.kind);
        if (c.kind == plat::Value::Kind::Data) {
            EXPECT_EQ(value->bytes(), c.bytes);
        } else if (c.kind == plat::Value::Kind::String) {
            EXPECT_EQ(value->text(), c.text);
        } else {
            EXPECT_EQ(value->number(), c.number);
        }
    }
}

TEST(ValueHelpers, AbsentBytesStoreNothing)
{
    plat::ValueHolder key(plat::makeString("ModuleID", plat::TextEncoding::ASCII));
    plat::ValueHolder dictionary(plat::makeDictionary());
    PlatCountedData noData{4, nullptr};
    Bytes four = hex("01 02 03 04");
    PlatCountedData data = counted(four);
    // Each setter is tried with four absences in turn: no data structure, a structure without
    // bytes, no key and no dictionary. One dictionary serves the whole loop, so a single count at
    // the end covers them.
    for (Setter set : {CFDictionarySetCssmData, CFDictionarySetCssmDataAsString, CFDictionarySetCssmDataAsNumber}) {
        set(dictionary.get(), key.get(), nullptr);
        set(dictionary.get(), key.get(), &noData);
        set(dictionary.get(), nullptr, &data);
        set(nullptr, key.get(), &data);
    }
    EXPECT_EQ(dictionary.get()->count(), 0u);
}

// The dictionary holds the only reference to a stored value: it outlives the caller's copy of the
// bytes and goes with the dictionary (the sanitizer build checks that nothing leaks).
TEST(ValueHelpers, StoredValueBelongsToTheDictionary)
{
    plat::ValueHolder key(plat::makeString("ScDesc", plat::TextEncoding::ASCII));
    plat::Value* dictionary = plat::makeDictionary();
    {
        Bytes bytes = text("VESK card");
        PlatCountedData data = counted(bytes);
        CFDictionarySetCssmData(dictionary, key.get(), &data);
        CFDictionarySetCssmDataAsString(dictionary, key.get(), &data);  // replaces the data value
        // Wipes the source while the dictionary lives on. If the stored text still pointed at
        // these bytes, the comparison below would see zeros.
        std::memset(bytes.data(), 0, bytes.size());
    }
    plat::Value* value = dictionary->get("ScDesc");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->kind(), plat::Value::Kind::String);
    EXPECT_EQ(value->text(), "VESK card");
    // Releases the dictionary only after the last look at value, which is borrowed from it and not
    // held separately.
    plat::release(dictionary);
}

}  // namespace
