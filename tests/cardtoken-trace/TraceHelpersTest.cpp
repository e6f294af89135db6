/*
 * Checks the helpers that sit on top of the trace writer: hex dumps in the card layer, parameter
 * lines and attribute template dumps in the token layer, and the names of PKCS #11 return values.
 * A trace test first writes settings with level 8, which lets DBG lines through, then calls a
 * helper and compares the messages read back from the daily file. Return value names come straight
 * from a function, so their test needs no settings or folder. The name tables use NAMED, which
 * takes the expected text from the constant's own spelling, and the tests also try values that
 * must come back as unknown.
 */
#include "TraceFixture.h"

#include "VESKP11Diagnostics.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <map>
#include <numeric>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The bytes run from F0 to FF and then wrap to 00, because each count is narrowed to eight bits
// when stored. The wrap falls after 16 bytes, so the second line of a dump starts with 00 and
// can't pass for a repeat of the first.
std::vector<uint8_t> countingBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0xF0);
    return bytes;
}

// A dump length with the messages it must give, one per dump line. The length is signed so that a
// negative one can be tried; like zero, it must give no line.
struct HexCase {
    int64_t length;
    std::vector<std::string> lines;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside HexCase.
// Without it a failure would show the case as raw bytes.
void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.length;
}

class TraceHexTest : public TraceTest, public ::testing::WithParamInterface<HexCase> {};

// The dump is split into pieces of 16 bytes, each a trace line of its own, and the last piece may
// be shorter: 20 bytes give a line of 32 digits and a line of 8.
TEST_P(TraceHexTest, SixteenBytesALineInUpperCaseHex)
{
    // Hex lines are DBG lines, and 8 is the bit of the level that selects those.
    traceCard("8");
    // 64 bytes are more than the longest length tried, 20, so the dump stays inside the buffer.
    const auto bytes = countingBytes(64);
    VESKTraceHex(bytes.data(), GetParam().length);
    const auto lines = ownTraceLines(cardFile());
    EXPECT_EQ(messagesOf(lines), GetParam().lines);
    for (const std::string& line : lines) {
        // With position 0, rfind can match only at the start, so this is a prefix test. The source
        // named in the line is the helper's, not this test's.
        EXPECT_EQ(line.rfind(linePrefix("DBG") + "VESKCardTrace.cpp(", 0), 0u) << line;
        // The lines of one dump share one file and line number. Reading lines[0] is fine here
        // because the loop body runs only when there is a line.
        EXPECT_EQ(locationOf(line), locationOf(lines[0]));
    }
}

// The lengths sit around the 16-byte edge: 16 fills one line exactly, and 17 spills a single byte,
// 00, onto a second.
INSTANTIATE_TEST_SUITE_P(Lengths, TraceHexTest,
                         ::testing::Values(HexCase{0, {}}, HexCase{-1, {}}, HexCase{1, {"F0"}},
                                           HexCase{16, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"}},
                                           HexCase{17, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "00"}},
                                           HexCase{20, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "00010203"}}),
                         [](const auto& info) {
                             // Test names can't hold a minus sign, so -1 gets a word instead of
                             // its number.
                             return info.param.length < 0 ? std::string("Negative")
                                                          : "Bytes" + std::to_string(info.param.length);
                         });

// A parameter line is formatted as with printf and carries a place in VESKP11Trace.cpp, the same
// one for both calls here. A text that is too long is cut, not dropped.
TEST_F(TraceTest, ParameterLinesCarryTheirOwnLocationAndAreCut)
{
    traceToken("8");
    VESK_TraceParam("C_OpenSession(in):slotID=%d", 0);
    const std::string longText(1500, 'x');
    VESK_TraceParam("%s", longText.c_str());
    const auto lines = ownTraceLines(tokenFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(linePrefix("DBG") + "VESKP11Trace.cpp(", 0), 0u);
    EXPECT_EQ(messageOf(lines[0]), "C_OpenSession(in):slotID=0");
    EXPECT_EQ(locationOf(lines[1]), locationOf(lines[0]));
    // Lines are read back without their carriage return, so the 1 counts it again: 1022 characters
    // and the return make 1023 bytes.
    EXPECT_EQ(lines[1].size() + 1, 1023u);
}

// An entry gives a line with its type, address and length. If it has a value, more lines follow:
// the decoded value when type and length fit a known form, otherwise a plain form that tells the
// length and, for the label, the address, but not the bytes.
TEST_F(TraceTest, TemplateDumpDescribesEachEntryWithoutValueBytes)
{
    traceToken("8");
    CK_ULONG certClass = CKO_CERTIFICATE;
    // Goes in with length 4 although a CK_ULONG has 8 bytes here, so the entry is not decoded as a
    // class and gets the plain form.
    CK_ULONG shortClass = 1;
    CK_BBOOL yes = CK_TRUE;
    // No key type name belongs to 0x42, so the number is printed with "unknown key type".
    CK_ULONG keyType = 0x42;
    CK_ULONG certType = CKC_X_509;
    // The low byte comes first: 0x12 * 256 + 0x34 = 4660, shown as 0x00001234(4660).
    CK_BYTE valueLen[2] = {0x34, 0x12};
    // There is no terminating zero, so the dump has to go by the length in the entry.
    char date[8] = {'2', '0', '2', '4', '0', '1', '3', '1'};
    char secret[] = "S3CRET";
    // The entries point at the locals above, which must outlive the dump. The last two, a null
    // pointer with length 6 and a pointer with length 0, must each stop after their first line.
    CK_ATTRIBUTE entries[] = {
        {CKA_CLASS, &certClass, sizeof certClass},
        {CKA_CLASS, &shortClass, 4},
        {CKA_TOKEN, &yes, 1},
        {CKA_KEY_TYPE, &keyType, sizeof keyType},
        {CKA_CERTIFICATE_TYPE, &certType, sizeof certType},
        {CKA_VALUE_LEN, valueLen, 2},
        {CKA_START_DATE, date, 8},
        {CKA_LABEL, secret, 6},
        {0x162, secret, 6},
        {CKA_ID, nullptr, 6},
        {CKA_SUBJECT, secret, 0},
    };
    // The second argument counts entries, 11 here, not bytes.
    VESKP11PrintTemplate(entries, sizeof entries / sizeof entries[0]);

    // Stack addresses differ between runs, so the expected text is built from the real one. Three
    // entries share this buffer and therefore this text.
    const std::string s = hex8(secret);
    // The "[i]" in some expected lines is literal text in the output, not a position to fill in.
    EXPECT_THAT(messagesOf(ownTraceLines(tokenFile())),
                ElementsAreArray({
                    "ckAttribute[0]:type=0(CKA_CLASS) ,pValue=" + hex8(&certClass) + ", ulValueLen=8",
                    std::string("ckAttribute[0]:(CKO_OBJECT_CLASS)pValue=0x00000001(CKO_CERTIFICATE)"),
                    "ckAttribute[1]:type=0(CKA_CLASS) ,pValue=" + hex8(&shortClass) + ", ulValueLen=4",
                    std::string("ckAttribute[1]:(CK_UCHAR *)pValue"),
                    std::string("ckAttribute[i]:4"),
                    "ckAttribute[2]:type=1(CKA_TOKEN) ,pValue=" + hex8(&yes) + ", ulValueLen=1",
                    std::string("ckAttribute[2]:(CK_BBOOL)pValue=0x00000001(TRUE)"),
                    "ckAttribute[3]:type=256(CKA_KEY_TYPE) ,pValue=" + hex8(&keyType) + ", ulValueLen=8",
                    std::string("ckAttribute[3]:(CK_KEY_TYPE)pValue=0x00000042(unknown key type)"),
                    "ckAttribute[4]:type=128(CKA_CERTIFICATE_TYPE) ,pValue=" + hex8(&certType) + ", ulValueLen=8",
                    std::string("ckAttribute[4]:(CK_CERTIFICATE_TYPE)pValue=0x00000000(CKC_X_509)"),
                    "ckAttribute[5]:type=353(CKA_VALUE_LEN) ,pValue=" + hex8(valueLen) + ", ulValueLen=2",
                    std::string("ckAttribute[5]:(CK_ULONG)pValue=0x00001234(4660)"),
                    "ckAttribute[6]:type=272(CKA_START_DATE) ,pValue=" + hex8(date) + ", ulValueLen=8",
                    std::string("ckAttribute[6]:(CK_DATE)pValue=20240131"),
                    "ckAttribute[7]:type=3(CKA_LABEL) ,pValue=" + s + ", ulValueLen=6",
                    std::string("ckAttribute[7]:(CK_UCHAR *)pValue"),
                    "ckAttribute[i]:" + s,
                    std::string("ckAttribute[i]:6"),
                    "ckAttribute[8]:type=354(unknown type) ,pValue=" + s + ", ulValueLen=6",
                    std::string("ckAttribute[8]:(CK_UCHAR *)pValue"),
                    std::string("ckAttribute[i]:6"),
                    std::string("ckAttribute[9]:type=258(CKA_ID) ,pValue=0x00000000, ulValueLen=6"),
                    "ckAttribute[10]:type=257(CKA_SUBJECT) ,pValue=" + s + ", ulValueLen=0",
                }));
    // Searches the raw file, so the value would also be found outside the message field that the
    // comparison above looks at.
    EXPECT_EQ(readFile(tokenFile()).find("S3CRET"), std::string::npos);
}

// Each name with the value the standard's header gives it.
#define NAMED(constant) \
    { \
        constant, #constant \
    }

// The 84 return values that have a name; every other value is unknown.
const std::map<CK_RV, std::string> kNamedReturnValues = {
    NAMED(CKR_OK),
    NAMED(CKR_CANCEL),
    NAMED(CKR_HOST_MEMORY),
    NAMED(CKR_SLOT_ID_INVALID),
    NAMED(CKR_GENERAL_ERROR),
    NAMED(CKR_FUNCTION_FAILED),
    NAMED(CKR_ARGUMENTS_BAD),
    NAMED(CKR_NO_EVENT),
    NAMED(CKR_NEED_TO_CREATE_THREADS),
    NAMED(CKR_CANT_LOCK),
    NAMED(CKR_ATTRIBUTE_READ_ONLY),
    NAMED(CKR_ATTRIBUTE_SENSITIVE),
    NAMED(CKR_ATTRIBUTE_TYPE_INVALID),
    NAMED(CKR_ATTRIBUTE_VALUE_INVALID),
    NAMED(CKR_DATA_INVALID),
    NAMED(CKR_DATA_LEN_RANGE),
    NAMED(CKR_DEVICE_ERROR),
    NAMED(CKR_DEVICE_MEMORY),
    NAMED(CKR_DEVICE_REMOVED),
    NAMED(CKR_ENCRYPTED_DATA_INVALID),
    NAMED(CKR_ENCRYPTED_DATA_LEN_RANGE),
    NAMED(CKR_FUNCTION_CANCELED),
    NAMED(CKR_FUNCTION_NOT_PARALLEL),
    NAMED(CKR_FUNCTION_NOT_SUPPORTED),
    NAMED(CKR_KEY_HANDLE_INVALID),
    NAMED(CKR_KEY_SIZE_RANGE),
    NAMED(CKR_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_KEY_NOT_NEEDED),
    NAMED(CKR_KEY_CHANGED),
    NAMED(CKR_KEY_NEEDED),
    NAMED(CKR_KEY_INDIGESTIBLE),
    NAMED(CKR_KEY_FUNCTION_NOT_PERMITTED),
    NAMED(CKR_KEY_NOT_WRAPPABLE),
    NAMED(CKR_KEY_UNEXTRACTABLE),
    NAMED(CKR_MECHANISM_INVALID),
    NAMED(CKR_MECHANISM_PARAM_INVALID),
    NAMED(CKR_OBJECT_HANDLE_INVALID),
    NAMED(CKR_OPERATION_ACTIVE),
    NAMED(CKR_OPERATION_NOT_INITIALIZED),
    NAMED(CKR_PIN_INCORRECT),
    NAMED(CKR_PIN_INVALID),
    NAMED(CKR_PIN_LEN_RANGE),
    NAMED(CKR_PIN_EXPIRED),
    NAMED(CKR_PIN_LOCKED),
    NAMED(CKR_SESSION_CLOSED),
    NAMED(CKR_SESSION_COUNT),
    NAMED(CKR_SESSION_HANDLE_INVALID),
    NAMED(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    NAMED(CKR_SESSION_READ_ONLY),
    NAMED(CKR_SESSION_EXISTS),
    NAMED(CKR_SESSION_READ_ONLY_EXISTS),
    NAMED(CKR_SESSION_READ_WRITE_SO_EXISTS),
    NAMED(CKR_SIGNATURE_INVALID),
    NAMED(CKR_SIGNATURE_LEN_RANGE),
    NAMED(CKR_TEMPLATE_INCOMPLETE),
    NAMED(CKR_TEMPLATE_INCONSISTENT),
    NAMED(CKR_TOKEN_NOT_PRESENT),
    NAMED(CKR_TOKEN_NOT_RECOGNIZED),
    NAMED(CKR_TOKEN_WRITE_PROTECTED),
    NAMED(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    NAMED(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    NAMED(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_USER_ALREADY_LOGGED_IN),
    NAMED(CKR_USER_NOT_LOGGED_IN),
    NAMED(CKR_USER_PIN_NOT_INITIALIZED),
    NAMED(CKR_USER_TYPE_INVALID),
    NAMED(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    NAMED(CKR_USER_TOO_MANY_TYPES),
    NAMED(CKR_WRAPPED_KEY_INVALID),
    NAMED(CKR_WRAPPED_KEY_LEN_RANGE),
    NAMED(CKR_WRAPPING_KEY_HANDLE_INVALID),
    NAMED(CKR_WRAPPING_KEY_SIZE_RANGE),
    NAMED(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_RANDOM_SEED_NOT_SUPPORTED),
    NAMED(CKR_RANDOM_NO_RNG),
    NAMED(CKR_BUFFER_TOO_SMALL),
    NAMED(CKR_SAVED_STATE_INVALID),
    NAMED(CKR_INFORMATION_SENSITIVE),
    NAMED(CKR_STATE_UNSAVEABLE),
    NAMED(CKR_CRYPTOKI_NOT_INITIALIZED),
    NAMED(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    NAMED(CKR_MUTEX_BAD),
    NAMED(CKR_MUTEX_NOT_LOCKED),
    NAMED(CKR_VENDOR_DEFINED),
};

// Walks a whole range of numbers instead of only the table, so a name given to a value that should
// have none fails as well.
TEST(TraceErrorNameTest, EveryNamedReturnValueAndNothingElse)
{
    // A map keeps one entry per key, so the size also proves that no two constants in the list
    // share a value.
    ASSERT_EQ(kNamedReturnValues.size(), 84u);
    for (CK_RV rv = 0; rv <= 0x300; ++rv) {
        const auto it = kNamedReturnValues.find(rv);
        // The conditional yields a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(VESKP11GetError(rv), it == kNamedReturnValues.end() ? "unknown error" : it->second) << std::hex << rv;
    }
    // CKR_VENDOR_DEFINED is 0x80000000, far beyond the loop above, and needs its own check.
    EXPECT_STREQ(VESKP11GetError(CKR_VENDOR_DEFINED), "CKR_VENDOR_DEFINED");
    // The first two values are the direct neighbours of CKR_VENDOR_DEFINED. 0x180000000 has the
    // same low 32 bits, so a lookup that cut the value to 32 bits would wrongly find the name.
    for (CK_RV rv : {0x7FFFFFFFUL, 0x80000001UL, 0x180000000UL, ~0UL})
        EXPECT_STREQ(VESKP11GetError(rv), "unknown error") << std::hex << rv;
}

// The first line of an entry names its type; the class, key-type and certificate-type lines name
// the value. Every row of the name tables, and a value just beside them that has no row.
TEST_F(TraceTest, TemplateDumpNamesEveryTableRow)
{
    // CKA_LOCAL and CKA_MODIFIABLE have names in the standard's header, but the dump must report
    // them as unknown, so they are written out without NAMED.
    const std::vector<std::pair<CK_ULONG, std::string>> types = {
        NAMED(CKA_CLASS),
        NAMED(CKA_TOKEN),
        NAMED(CKA_PRIVATE),
        NAMED(CKA_LABEL),
        NAMED(CKA_APPLICATION),
        NAMED(CKA_VALUE),
        NAMED(CKA_CERTIFICATE_TYPE),
        NAMED(CKA_ISSUER),
        NAMED(CKA_SERIAL_NUMBER),
        NAMED(CKA_KEY_TYPE),
        NAMED(CKA_SUBJECT),
        NAMED(CKA_ID),
        NAMED(CKA_SENSITIVE),
        NAMED(CKA_ENCRYPT),
        NAMED(CKA_DECRYPT),
        NAMED(CKA_WRAP),
        NAMED(CKA_UNWRAP),
        NAMED(CKA_SIGN),
        NAMED(CKA_SIGN_RECOVER),
        NAMED(CKA_VERIFY),
        NAMED(CKA_VERIFY_RECOVER),
        NAMED(CKA_DERIVE),
        NAMED(CKA_START_DATE),
        NAMED(CKA_END_DATE),
        NAMED(CKA_MODULUS),
        NAMED(CKA_MODULUS_BITS),
        NAMED(CKA_PUBLIC_EXPONENT),
        NAMED(CKA_PRIVATE_EXPONENT),
        NAMED(CKA_PRIME_1),
        NAMED(CKA_PRIME_2),
        NAMED(CKA_EXPONENT_1),
        NAMED(CKA_EXPONENT_2),
        NAMED(CKA_COEFFICIENT),
        NAMED(CKA_PRIME),
        NAMED(CKA_SUBPRIME),
        NAMED(CKA_BASE),
        NAMED(CKA_VALUE_BITS),
        NAMED(CKA_VALUE_LEN),
        {0x162, "unknown type"},
        {CKA_LOCAL, "unknown type"},
        {CKA_MODIFIABLE, "unknown type"},
    };
    const std::vector<std::pair<CK_ULONG, std::string>> classes = {
        NAMED(CKO_DATA),       NAMED(CKO_CERTIFICATE),    NAMED(CKO_PUBLIC_KEY),       NAMED(CKO_PRIVATE_KEY),
        NAMED(CKO_SECRET_KEY), NAMED(CKO_VENDOR_DEFINED), {5, "unknown object class"},
    };
    // CKK_CAST128 and CKK_CAST5 are two names for one value and the dump prints the second, so
    // that row can't use NAMED. The value 4 is a gap between CKK_ECDSA and CKK_KEA, and 0x1F
    // follows CKK_CDMF.
    const std::vector<std::pair<CK_ULONG, std::string>> keyTypes = {
        NAMED(CKK_RSA),
        NAMED(CKK_DSA),
        NAMED(CKK_DH),
        NAMED(CKK_ECDSA),
        NAMED(CKK_KEA),
        NAMED(CKK_GENERIC_SECRET),
        NAMED(CKK_RC2),
        NAMED(CKK_RC4),
        NAMED(CKK_DES),
        NAMED(CKK_DES2),
        NAMED(CKK_DES3),
        NAMED(CKK_CAST),
        NAMED(CKK_CAST3),
        {CKK_CAST128, "CKK_CAST5"},
        NAMED(CKK_RC5),
        NAMED(CKK_IDEA),
        NAMED(CKK_SKIPJACK),
        NAMED(CKK_BATON),
        NAMED(CKK_JUNIPER),
        NAMED(CKK_CDMF),
        NAMED(CKK_VENDOR_DEFINED),
        {4, "unknown key type"},
        {0x1F, "unknown key type"},
    };
    const std::vector<std::pair<CK_ULONG, std::string>> certificateTypes = {
        NAMED(CKC_X_509),
        NAMED(CKC_VENDOR_DEFINED),
        {1, "unknown certificate type"},
    };

    traceToken("8");
    std::vector<CK_ATTRIBUTE> entries;
    // With a null pointer and length 0 an entry gives only its first line, so message i belongs to
    // types[i]. The type is printed in decimal: CKA_KEY_TYPE, 0x100, appears as 256.
    for (const auto& [type, name] : types)
        entries.push_back({type, nullptr, 0});
    VESKP11PrintTemplate(entries.data(), entries.size());
    std::vector<std::string> expected;
    for (size_t i = 0; i < types.size(); ++i)
        expected.push_back("ckAttribute[" + std::to_string(i) + "]:type=" + std::to_string(types[i].first) + "("
                           + types[i].second + ") ,pValue=0x00000000, ulValueLen=0");
    EXPECT_EQ(messagesOf(ownTraceLines(tokenFile())), expected);

    // Pairs an attribute type with the type name its value line shows in parentheses and with the
    // rows to try. The rows are borrowed from the vectors above.
    struct Table {
        CK_ATTRIBUTE_TYPE type;
        const char* form;
        const std::vector<std::pair<CK_ULONG, std::string>>* rows;
    };
    for (const Table& table :
         {Table{CKA_CLASS, "CKO_OBJECT_CLASS", &classes}, Table{CKA_KEY_TYPE, "CK_KEY_TYPE", &keyTypes},
          Table{CKA_CERTIFICATE_TYPE, "CK_CERTIFICATE_TYPE", &certificateTypes}}) {
        // A fresh folder for each table keeps the earlier dumps out of the file that is read back.
        // The settings must be written again to point there before the dump runs.
        TraceFolder own;
        settings.write({{"PATH_PKCS11", own.slashed()}, {"LEVEL_PKCS11", "8"}});
        // An attribute holds a non-const pointer, so the values are copied out of the const rows.
        // The vector is filled completely before addresses are taken, since growing it could move
        // its elements.
        std::vector<CK_ULONG> values;
        for (const auto& [value, name] : *table.rows)
            values.push_back(value);
        std::vector<CK_ATTRIBUTE> typed;
        for (CK_ULONG& value : values)
            typed.push_back({table.type, &value, sizeof value});
        VESKP11PrintTemplate(typed.data(), typed.size());
        std::vector<std::string> names;
        const auto lines = messagesOf(ownTraceLines(own.slashed() + traceFileName("TALVETOKEN")));
        // Each entry gives two messages, the type line at an even index and the value line at the
        // odd index after it. Only the value lines are compared here.
        for (size_t i = 1; i < lines.size(); i += 2)
            names.push_back(lines[i]);
        std::vector<std::string> wanted;
        for (size_t i = 0; i < table.rows->size(); ++i) {
            char hex[16];
            // The value is narrowed to fit %08x; the largest ones in the tables, such as
            // 0x80000000, still fit in 32 bits.
            snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(values[i]));
            wanted.push_back("ckAttribute[" + std::to_string(i) + "]:(" + table.form + ")pValue=" + hex + "("
                             + (*table.rows)[i].second + ")");
        }
        EXPECT_EQ(names, wanted) << table.form;
    }
}

}  // namespace
