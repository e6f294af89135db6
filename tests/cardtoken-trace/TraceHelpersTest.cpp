#include "TraceFixture.h"

#include "VESKP11Diagnostics.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <numeric>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::vector<uint8_t> countingBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0xF0);
    return bytes;
}

struct HexCase {
    int64_t length;
    std::vector<std::string> lines;
};

void PrintTo(const HexCase& c, std::ostream* os)
{
    *os << c.length;
}

class TraceHexTest : public TraceTest, public ::testing::WithParamInterface<HexCase> {};

TEST_P(TraceHexTest, SixteenBytesALineInUpperCaseHex)
{
    traceCard("8");
    const auto bytes = countingBytes(64);
    VESKTraceHex(bytes.data(), GetParam().length);
    const auto lines = ownTraceLines(cardFile());
    EXPECT_EQ(messagesOf(lines), GetParam().lines);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(linePrefix("DBG") + "VESKTraceHelpers.cpp(", 0), 0u) << line;
        EXPECT_EQ(locationOf(line), locationOf(lines[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TraceHexTest, ::testing::Values(
    HexCase{0, {}},
    HexCase{-1, {}},
    HexCase{1, {"F0"}},
    HexCase{16, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"}},
    HexCase{17, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "00"}},
    HexCase{20, {"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF", "00010203"}}),
    [](const auto& info) {
        return info.param.length < 0 ? std::string("Negative") : "Bytes" + std::to_string(info.param.length);
    });

TEST_F(TraceTest, ParameterLinesCarryTheirOwnLocationAndAreCut)
{
    traceToken("8");
    VESK_TraceParam("C_OpenSession(in):slotID=%d", 0);
    const std::string longText(1500, 'x');
    VESK_TraceParam("%s", longText.c_str());
    const auto lines = ownTraceLines(tokenFile());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(linePrefix("DBG") + "VESKTraceHelpers.cpp(", 0), 0u);
    EXPECT_EQ(messageOf(lines[0]), "C_OpenSession(in):slotID=0");
    EXPECT_EQ(locationOf(lines[1]), locationOf(lines[0]));
    EXPECT_EQ(lines[1].size() + 1, 1023u);
}

std::string hex8(const void* address)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

TEST_F(TraceTest, TemplateDumpDescribesEachEntryWithoutValueBytes)
{
    traceToken("8");
    CK_ULONG certClass = CKO_CERTIFICATE;
    CK_ULONG shortClass = 1;
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG keyType = 0x42;
    CK_ULONG certType = CKC_X_509;
    CK_BYTE valueLen[2] = {0x34, 0x12};
    char date[8] = {'2', '0', '2', '4', '0', '1', '3', '1'};
    char secret[] = "S3CRET";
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
    VESKP11PrintTemplate(entries, sizeof entries / sizeof entries[0]);

    const std::string s = hex8(secret);
    EXPECT_THAT(messagesOf(ownTraceLines(tokenFile())), ElementsAreArray({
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
    EXPECT_EQ(readFile(tokenFile()).find("S3CRET"), std::string::npos);
}

TEST(TraceErrorNameTest, StandardNamesOfReturnValues)
{
    const std::pair<CK_RV, const char*> cases[] = {
        {0x0, "CKR_OK"},
        {0x6, "CKR_FUNCTION_FAILED"},
        {0xA0, "CKR_PIN_INCORRECT"},
        {0x150, "CKR_BUFFER_TOO_SMALL"},
        {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
        {0x80000000UL, "CKR_VENDOR_DEFINED"},
        {0x4, "unknown error"},
        {0x130, "unknown error"},
        {0x1A2, "unknown error"},
        {0x7FFFFFFFUL, "unknown error"},
        {0x80000001UL, "unknown error"},
    };
    for (const auto& [rv, name] : cases)
        EXPECT_STREQ(VESKP11GetError(rv), name) << std::hex << rv;
}

}  // namespace
