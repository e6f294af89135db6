// Certificates and the public key read from the simulated card: the chunked reads as the card
// sees them, the length rules, the login requirement and every property against OpenSSL.
#include "CardSession.h"
#include "CheckedStorage.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstring>

namespace {

using ::testing::ElementsAreArray;

// Writes a READ BINARY as the card log shows it: the offset as two bytes, high byte first, then
// the length. Offset 3825 with length 75 gives "00 B0 0E F1 4B". The length has to fit one byte,
// and the offset two.
std::string readCommand(uint32_t offset, uint32_t length)
{
    char text[32];
    snprintf(text, sizeof text, "00 B0 %02X %02X %02X", offset >> 8, offset & 0xFF, length);
    return text;
}

// A file of the card given as literal bytes.
std::string literal(const Bytes& bytes)
{
    return "hex:" + hex(bytes);
}

// One certificate size with the reads it should cause. The total can be smaller than the fixture,
// because loading stops at 3900 bytes.
struct ChunkCase {
    const char* fixture;
    uint32_t total;                                    // the length VESKLoadCert reports
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // offset and Le of every READ BINARY
};

// The reads of a certificate cut at 3900 bytes: 15 full chunks of 255 make 3825, and the last read
// fetches the remaining 75, so there are 16.
std::vector<std::pair<uint32_t, uint32_t>> reads3900()
{
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    for (uint32_t offset = 0; offset < 3900; offset += 255)
        reads.push_back({offset, offset == 3825 ? 75 : 255});
    return reads;
}

class LoadCertTest : public CardSessionTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(LoadCertTest, ReadsInChunksOfAtMost255Bytes)
{
    const ChunkCase& c = GetParam();
    useCard({{"file.0001", c.fixture}});
    connect();
    const Bytes file = fixtureBytes(c.fixture);

    uint8_t* cert = nullptr;
    int32_t length = 0;
    ASSERT_EQ(VESKLoadCert(h, 1, 1, &cert, &length), 1);
    EXPECT_EQ(length, static_cast<int32_t>(c.total));
    EXPECT_TRUE(CheckedStorageIsValid(cert));
    // Only the first total bytes are compared, since the 4100-byte fixture comes back cut.
    EXPECT_EQ(Bytes(cert, cert + length), Bytes(file.begin(), file.begin() + c.total));
    VESKFreeCert(cert);
    EXPECT_FALSE(CheckedStorageIsValid(cert));

    // The file is selected once, before the first read. No login probe comes ahead of it, unlike
    // with VESKGetCertificateProperties and VESKGetPubKey.
    std::vector<std::string> expected = {"00 A4 02 0C 02 00 01"};
    for (const auto& [offset, le] : c.reads)
        expected.push_back(readCommand(offset, le));
    // Taking the commands also empties the log, so the check after the second load sees that load
    // alone.
    EXPECT_THAT(commands(), ElementsAreArray(expected));

    // Without a place for the buffer only the first chunk is read and the length reported.
    length = 0;
    ASSERT_EQ(VESKLoadCert(h, 1, 1, nullptr, &length), 1);
    EXPECT_EQ(length, static_cast<int32_t>(c.total));
    EXPECT_THAT(commands(), ElementsAreArray({"00 A4 02 0C 02 00 01", "00 B0 00 00 FF"}));
}

// The sizes sit around the chunk limit: 255 fits one read, 256 needs a second read for a single
// byte, 300 leaves 45, and 4100 runs into the upper limit.
INSTANTIATE_TEST_SUITE_P(Sizes, LoadCertTest,
                         ::testing::Values(ChunkCase{"der-255.bin", 255, {{0, 255}}},
                                           ChunkCase{"der-256.bin", 256, {{0, 255}, {255, 1}}},
                                           ChunkCase{"der-300.bin", 300, {{0, 255}, {255, 45}}},
                                           ChunkCase{"der-4100.bin", 3900, reads3900()}),
                         [](const auto& info) {
                             // The name comes from the size of the file and not from the reported
                             // total, so the last case is called 4100Bytes. Two fixtures of equal
                             // size would clash, as test names must be unique.
                             return std::to_string(fixtureBytes(info.param.fixture).size()) + "Bytes";
                         });

TEST_F(CardSessionTest, LengthRulesOfTheFirstBytes)
{
    // 7F is the largest short-form length: 127 content bytes and the 2 header bytes give the 129
    // expected below.
    Bytes shortForm{0x30, 0x7F};
    shortForm.resize(129, 0x5A);
    useCard({{"file.0001", literal(shortForm)},
             {"file.000A", literal({0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00})},
             {"file.000B", literal({0x31, 0x03, 0x02, 0x01, 0x01})}});
    connect({1, 2});

    uint8_t* cert = nullptr;
    int32_t length = 0;
    ASSERT_EQ(VESKLoadCert(h, 1, 1, &cert, &length), 1);
    EXPECT_EQ(length, 129);
    EXPECT_EQ(Bytes(cert, cert + length), shortForm);
    VESKFreeCert(cert);

    // 30 80: the indefinite form.
    cert = nullptr;
    // A mark that must survive: when the first bytes are refused, no length is reported.
    length = -1;
    EXPECT_EQ(VESKLoadCert(h, 2, 1, &cert, &length), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(length, -1);
    // A first byte 31 is no SEQUENCE.
    EXPECT_EQ(VESKLoadCert(h, 2, 2, &cert, &length), 0);
    EXPECT_EQ(lastError().kind, 19u);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(length, -1);
}

TEST_F(CardSessionTest, LoadCertRefusals)
{
    useCard({{"file.0002", "absent"}});
    connect();
    uint8_t* cert = nullptr;
    int32_t length = 0;
    // A part or type outside the known ones is turned down before anything is sent, which the
    // empty command log confirms.
    EXPECT_EQ(VESKLoadCert(h, 3, 1, &cert, &length), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_EQ(VESKLoadCert(h, 1, 0, &cert, &length), 0);
    EXPECT_EQ(lastError().kind, 10u);
    EXPECT_TRUE(commands().empty());

    // This request is well formed and reaches the card, which has no such file. Its status word
    // 6A82 becomes the detail, under kind 1.
    EXPECT_EQ(VESKLoadCert(h, 1, 2, &cert, &length), 0);
    const VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, 0x6A82);
    EXPECT_EQ(cert, nullptr);
    VESKFreeCert(cert);  // nothing registered: nothing happens
}

// A read that fails after the first chunk: the length is already reported, no buffer is handed
// out, and the certificate step keeps the card's status word.
TEST_F(CardSessionTest, FailedLaterReadHandsOutNoBuffer)
{
    // The fault matches only the read at offset 00 FF, that is 255. The first chunk still arrives,
    // and the total of 300 is known from its header.
    useCard({{"file.0001", "der-300.bin"}, {"fault", "00 B0 00 FF * -> 6F 00"}});
    connect();
    uint8_t* cert = nullptr;
    int32_t length = 0;
    EXPECT_EQ(VESKLoadCert(h, 1, 1, &cert, &length), 0);
    VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, 0x6F00);
    EXPECT_EQ(cert, nullptr);
    EXPECT_EQ(length, 300);
    // The failing read asks for the rest, 300 - 255 = 45, or 2D.
    EXPECT_THAT(commands(), ElementsAreArray({"00 A4 02 0C 02 00 01", "00 B0 00 00 FF", "00 B0 00 FF 2D"}));

    VESKCertificateProperties properties;
    // Cleared beforehand, so that the null certDer below shows that the failed call left no buffer
    // behind.
    memset(&properties, 0, sizeof properties);
    EXPECT_EQ(VESKGetCertificateProperties(h, 1, 1, &properties), 0);
    error = lastError();
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, 0x6F00);
    EXPECT_EQ(properties.certDer, nullptr);
}

// What the properties read from the card hold, against OpenSSL on the file the card was given.
void expectMatchesOpenSsl(const VESKCertificateProperties& p, const Bytes& der)
{
    const CertificateParts expected = certificateParts(der);
    EXPECT_EQ(Bytes(p.certDer, p.certDer + p.certDerLen), der);
    EXPECT_EQ(p.publicExponent, bigEndianNumber(expected.exponent));
    EXPECT_EQ(Bytes(p.modulus, p.modulus + p.modulusLen), expected.modulus);
    EXPECT_STREQ(p.issuerString, expected.issuerText.c_str());
    EXPECT_EQ(Bytes(p.issuerDer, p.issuerDer + p.issuerDerLen), expected.issuerDer);
    // The serial text is the number folded into a signed integer, not the full decimal value. It
    // is compared by its length, whereas the issuer and subject texts are compared as C strings.
    EXPECT_EQ(std::string(p.serialString, p.serialStringLen), std::to_string(foldedSerial(expected.serialDer)));
    EXPECT_EQ(Bytes(p.serialDer, p.serialDer + p.serialDerLen), expected.serialDer);
    EXPECT_STREQ(p.subjectString, expected.subjectText.c_str());
    EXPECT_EQ(Bytes(p.subjectDer, p.subjectDer + p.subjectDerLen), expected.subjectDer);
}

TEST_F(CardSessionTest, PropertiesOfEveryCertificateMatchOpenSsl)
{
    // Only this one file is replaced; the other three certificates are those of the default card.
    useCard({{"file.000B", "nonascii.der"}});
    connect({1, 2});
    struct {
        uint32_t part, type;
        const char* fixture;
    } cases[] = {{1, 1, "sig-user.der"}, {1, 2, "ca.der"}, {2, 1, "auth-user.der"}, {2, 2, "nonascii.der"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        VESKCertificateProperties cert;
        memset(&cert, 0, sizeof cert);
        ASSERT_EQ(VESKGetCertificateProperties(h, c.part, c.type, &cert), 1);
        expectMatchesOpenSsl(cert, fixtureBytes(c.fixture));
        // The buffers belong to the caller after a successful call, so each round frees its own
        // before the next one clears the structure.
        VESKFreeCertificateProperties(&cert);
    }
    // The serials 01 02 03 and 00 80 00 00 01 in their text form are checked against OpenSSL above;
    // spelled out once here.
    VESKCertificateProperties cert;
    memset(&cert, 0, sizeof cert);
    ASSERT_EQ(VESKGetCertificateProperties(h, 2, 1, &cert), 1);
    // The leading 00 drops out, and 80 00 00 01 read as a signed 32-bit number is -2147483647.
    EXPECT_EQ(std::string(cert.serialString, cert.serialStringLen), "-2147483647");
    VESKFreeCertificateProperties(&cert);
}

TEST_F(CardSessionTest, CaCertificateNeedsTheLoginAndNothingIsReadFromItsFile)
{
    connect({});
    VESKCertificateProperties cert;
    memset(&cert, 0, sizeof cert);
    // The login is tested on the user certificate of the part even though the CA certificate is
    // wanted, so the CA file is not even selected.
    EXPECT_EQ(VESKGetCertificateProperties(h, 1, 2, &cert), 0);
    const VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 5u);
    EXPECT_EQ(error.detail, 0);
    EXPECT_EQ(cert.certDer, nullptr);
    // Only the probe went to the card: the user certificate refused its byte.
    EXPECT_THAT(commands(), ElementsAreArray(probeOf(1)));

    uint8_t modulus[VESK_MODULUS_BUFFER_SIZE];
    // The caller supplies the modulus buffer, and a refused call must leave the length at 0.
    VESKPublicKey key{0, 0, modulus};
    EXPECT_EQ(VESKGetPubKey(h, 1, 1, &key), 0);
    EXPECT_EQ(lastError().kind, 5u);
    EXPECT_EQ(key.modulusLen, 0u);
}

TEST_F(CardSessionTest, CertificateCutAt3900BytesFailsToParse)
{
    useCard({{"file.0001", "der-4100.bin"}});
    connect();
    VESKCertificateProperties cert;
    memset(&cert, 0, sizeof cert);
    // Loading accepts the cut certificate. It is the parsing that finds the DER shorter than its
    // header says, which gives kind 19 and no buffer.
    EXPECT_EQ(VESKGetCertificateProperties(h, 1, 1, &cert), 0);
    EXPECT_EQ(lastError().kind, 19u);
    EXPECT_EQ(cert.certDer, nullptr);
    // The probe, the selection and the 16 reads of 3900 bytes.
    EXPECT_EQ(commands().size(), 2u + 1u + 16u);
}

TEST_F(CardSessionTest, PublicKeyOfTheUserCertificate)
{
    connect();
    const CertificateParts expected = certificateParts(fixtureBytes("sig-user.der"));
    // The extra 16 bytes are a guard behind the modulus buffer, filled with EE to reveal a write
    // past its end.
    Bytes area(VESK_MODULUS_BUFFER_SIZE + 16, 0xEE);
    VESKPublicKey key{0, 0, area.data()};
    ASSERT_EQ(VESKGetPubKey(h, 1, 1, &key), 1);
    EXPECT_EQ(key.modulusLen, 256u);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 256), expected.modulus);
    // The rest after 256 bytes must be exactly the 16 guard bytes, so this line also depends on
    // VESK_MODULUS_BUFFER_SIZE being 256.
    EXPECT_EQ(Bytes(area.begin() + 256, area.end()), Bytes(16, 0xEE));
    EXPECT_EQ(key.exponent, 65537u);
    // The key is written into the caller's buffer; the pointer itself is not exchanged.
    EXPECT_EQ(key.modulus, area.data());

    // Each missing output structure has its own kind: 11 for the public key, 12 for the
    // properties.
    EXPECT_EQ(VESKGetPubKey(h, 1, 1, nullptr), 0);
    EXPECT_EQ(lastError().kind, 11u);
    EXPECT_EQ(VESKGetCertificateProperties(h, 1, 1, nullptr), 0);
    EXPECT_EQ(lastError().kind, 12u);
}

TEST_F(CardSessionTest, FindKeySelectsTheKeyFileOfALoggedInPartOnly)
{
    connect({1});
    // Part 2 exists but is not logged in, so it costs a probe. Part 3 below does not exist and is
    // refused without any command.
    EXPECT_EQ(VESKFindKey(h, 2), 0);
    EXPECT_EQ(lastError().kind, 5u);
    EXPECT_THAT(commands(), ElementsAreArray(probeOf(2)));
    EXPECT_EQ(VESKFindKey(h, 3), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(VESKFindKey(h, 1), 1);
    // The key file is selected only after the probe has shown the login, so the two always appear
    // in this order for part 1.
    EXPECT_THAT(commands(), ElementsAreArray(joined(probeOf(1), {"00 A4 02 0C 02 00 1A"})));
}

}  // namespace
