// The token information file as CK_TOKEN_INFO, and the card API's checks that need no card.
#include "CheckedStorage.h"
#include "VESKAPCommandIO.h"
#include "VESKTokenInfo.h"
#include "VESKUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the conversion of a token information file into CK_TOKEN_INFO, using a recorded file and
// an all-zero one, and then the error paths of CardTransmit and VESKDisconnect that can be reached
// without a card. The structure is filled with 0xA5 before each conversion, so whatever the
// conversion leaves unwritten shows up.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(TESSALY_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string field(const CK_UTF8CHAR* bytes, size_t size)
{
    // The length is passed explicitly because the fields carry no terminator.
    return {reinterpret_cast<const char*>(bytes), size};
}

TEST(TokenInfoTest, EveryFieldComesFromTheFile)
{
    const std::string bytes = fixture("tokeninfo.bin");
    // An unreadable fixture gives an empty string, so this must stop the test before the memcpy
    // reads a full file's worth of bytes from it.
    ASSERT_EQ(bytes.size(), kVESKTokenInfoFileSize);
    uint8_t file[kVESKTokenInfoFileSize];
    memcpy(file, bytes.data(), sizeof file);
    CK_TOKEN_INFO info;
    memset(&info, 0xA5, sizeof info);
    VESKTokenInfoFromFile(file, &info);

    // Texts byte for byte, the card's blanks kept, nothing terminated.
    EXPECT_EQ(field(info.label, 32), "ZIVUVURIRUREVU2" + std::string(17, ' '));
    // The texts sit at offsets 32, 64 and 80, after the 32-byte label, and the time at 144. Bytes
    // 96 to 143 are left for the numbers and versions.
    EXPECT_EQ(field(info.manufacturerID, 32), bytes.substr(32, 32));
    EXPECT_EQ(field(info.model, 16), bytes.substr(64, 16));
    EXPECT_EQ(field(info.serialNumber, 16), bytes.substr(80, 16));
    EXPECT_EQ(field(info.utcTime, 16), bytes.substr(144, 16));
    // Big-endian counters, widened without sign extension.
    EXPECT_EQ(info.flags, 0x40Du);
    EXPECT_EQ(info.ulMaxSessionCount, 10u);
    EXPECT_EQ(info.ulSessionCount, 3u);
    EXPECT_EQ(info.ulMaxRwSessionCount, 5u);
    EXPECT_EQ(info.ulRwSessionCount, 1u);
    EXPECT_EQ(info.ulMaxPinLen, 16u);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    // With sign extension, 0xFFFFFFFF would become all ones in a 64-bit CK_ULONG, which is
    // CK_UNAVAILABLE_INFORMATION; hence the extra check on the next line.
    EXPECT_EQ(info.ulTotalPublicMemory, 4294967295u);
    EXPECT_NE(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePublicMemory, 0x80000001u);
    EXPECT_EQ(info.ulTotalPrivateMemory, 0x00010203u);
    EXPECT_EQ(info.ulFreePrivateMemory, 0x00ABCDEFu);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.hardwareVersion.minor, 2);
    EXPECT_EQ(info.firmwareVersion.major, 3);
    EXPECT_EQ(info.firmwareVersion.minor, 4);
}

TEST(TokenInfoTest, PaddingOfTheStructureCarriesNoStaleBytes)
{
    // With an all-zero input, a nonzero byte afterwards can only be left from the 0xA5 fill,
    // including in the gaps between members.
    uint8_t file[kVESKTokenInfoFileSize] = {};
    CK_TOKEN_INFO info;
    memset(&info, 0xA5, sizeof info);
    VESKTokenInfoFromFile(file, &info);
    const auto* raw = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        ASSERT_EQ(raw[i], 0) << "byte " << i;
}

// Fields longer than a short APDU never reach PC/SC: the refusal's detail is not the invalid-handle
// status that PC/SC would answer for card handle 0.
TEST(TransportTest, FieldsLongerThanAShortApduAreRefusedBeforeSending)
{
    // The status has its top bit set, so the signed 32-bit cast turns 0x80100004 into -2146435068,
    // the form in which the detail is reported.
    const int64_t invalidParameter = static_cast<int32_t>(SCARD_E_INVALID_PARAMETER);
    std::vector<uint8_t> data(300, 0x11);
    uint8_t response[256];
    uint16_t word = 0;
    struct Case {
        const char* what;
        uint32_t dataLength;
        uint32_t expected;
    };
    // 256 is the first length that no longer fits in one byte. The huge one would slip past a
    // check on a wrapped 32-bit sum: 0xFFFFFFFF plus 5 gives 4. It also exceeds the 300 bytes
    // supplied, so it must be refused before any data is read.
    for (const Case& c : {Case{"256 data bytes", 256, 0}, Case{"expected length 256", 0, 256},
                          Case{"huge data length", 0xFFFFFFFFu, 0}}) {
        VESKErrorInfo error{};
        uint32_t expected = c.expected;
        EXPECT_EQ(CardTransmit(0, 0x00, 0xB0, 0, 0, c.dataLength, data.data(), &expected, response, &word, &error), 1u)
            << c.what;
        EXPECT_EQ(error.kind, 1u) << c.what;
        EXPECT_EQ(error.detail, invalidParameter) << c.what;
    }
}

TEST(CardApiTest, DisconnectWithoutConnectionReportsThePcscRefusalAndReleasesTheKeychain)
{
    auto* h = static_cast<VESKHandle*>(CheckedStorageAllocate(sizeof(VESKHandle)));
    h->keychain = plat::makeKeychain("default");
    // A refused disconnect returns 0 yet still releases the keychain. The handle itself stays with
    // the caller, who reads the error from it and then frees it.
    EXPECT_EQ(VESKDisconnect(h), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, static_cast<int32_t>(SCARD_E_INVALID_HANDLE));
    EXPECT_EQ(h->keychain, nullptr);  // released: the leak checker would see it otherwise
    CheckedStorageFree(h);
}

}  // namespace
