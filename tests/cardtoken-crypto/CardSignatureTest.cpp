// The card signature on the simulated card, checked on the host through the card API and with
// OpenSSL against the fixture certificates.
#include "CardSession.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAreArray;

// For signatures that must succeed. Tests of a refusal call VESKSign directly, because this helper
// would report the 0 as a failure. The output has room for the 256 bytes of a 2048-bit RSA
// signature.
Bytes sign(VESKHandle* h, uint32_t part, const Bytes& data)
{
    Bytes out(256, 0);
    EXPECT_EQ(VESKSign(h, part, data.data(), static_cast<int32_t>(data.size()), out.data()), 1);
    return out;
}

// The host digest of the card API.
Bytes digest(VESKHandle* h, uint32_t algorithm, const Bytes& message)
{
    Bytes out(algorithm == 2 ? 32 : 20);
    EXPECT_EQ(VESKDigestInit(h, algorithm), 1);
    EXPECT_EQ(VESKDigestUpdate(h, message.data(), static_cast<int32_t>(message.size())), 1);
    EXPECT_EQ(VESKDigestFinal(h, out.data()), 1);
    return out;
}

// Arms the handle's verification key with the certificate's key, read from the card.
void verifyWithCardKey(VESKHandle* h, uint32_t part)
{
    uint8_t modulus[VESK_MODULUS_BUFFER_SIZE];
    VESKPublicKey key{0, 0, modulus};
    ASSERT_EQ(VESKGetPubKey(h, part, 1, &key), 1);
    ASSERT_EQ(VESKVerifyInit(h, 1, &key), 1);
}

// Checks against the key armed in the handle, so verifyWithCardKey has to run on the same handle
// first. The result is passed on unchanged, as the tests expect both 1 and 0.
int verify(VESKHandle* h, const Bytes& data, const Bytes& signature)
{
    return VESKVerify(h, data.data(), static_cast<uint32_t>(data.size()), signature.data(),
                      static_cast<int32_t>(signature.size()));
}

TEST_F(CardSessionTest, CardSignatureVerifiesOnTheHostAndWithOpenSsl)
{
    connect();
    const Bytes message = bytesOf("Signed on the bench card");
    const Bytes info = sha256DigestInfo(digest(h, 2, message));
    // A SHA-256 DigestInfo is a 19-byte prefix and the 32-byte hash.
    ASSERT_EQ(info.size(), 51u);

    const Bytes signature = sign(h, 1, info);
    // The length byte 33 is 51, and the closing 00 asks for up to 256 bytes of answer. The log is
    // taken before verifyWithCardKey, which sends commands of its own to read the certificate.
    EXPECT_THAT(commands(),
                ElementsAreArray(joined(probeOf(1), {"00 A4 02 0C 02 00 1A", "80 2A 00 80 33 " + hex(info) + " 00"})));
    EXPECT_TRUE(certificateVerifiesSha256(fixtureBytes("sig-user.der"), message, signature));

    verifyWithCardKey(h, 1);
    EXPECT_EQ(verify(h, info, signature), 1);
    Bytes changed = info;
    // Byte 40 lies inside the hash, which starts at byte 19, so the prefix stays intact and only
    // the hash differs.
    changed[40] ^= 0x04;
    EXPECT_EQ(verify(h, changed, signature), 0);
    const VESKErrorInfo error = lastError();
    // A signature that does not match is an answer and not an error. The cleared record is what
    // sets it apart from a call that failed.
    EXPECT_EQ(error.kind, 0u);
    EXPECT_EQ(error.detail, 0);
    // The authentication key made no such signature.
    EXPECT_FALSE(certificateVerifiesSha256(fixtureBytes("auth-user.der"), message, signature));
}

TEST_F(CardSessionTest, ShaOneDigestInfoSignedOnTheCardVerifiesThroughItsHash)
{
    connect();
    const Bytes info = sha1DigestInfo(digest(h, 1, bytesOf("abc")));
    // For SHA-1 the prefix has 15 bytes and the hash 20.
    ASSERT_EQ(info.size(), 35u);
    const Bytes signature = sign(h, 1, info);
    verifyWithCardKey(h, 1);
    EXPECT_EQ(verify(h, info, signature), 1);
    Bytes otherHash = info;
    // The hash starts at byte 15, so this flips a bit in its sixth byte.
    otherHash[20] ^= 0x01;
    EXPECT_EQ(verify(h, otherHash, signature), 0);
    EXPECT_EQ(lastError().kind, 0u);
}

TEST_F(CardSessionTest, AuthenticationPartSignsWithItsOwnKey)
{
    connect({2});
    const Bytes message = bytesOf("Authentication");
    const Bytes info = sha256DigestInfo(sha256(message));
    const Bytes signature = sign(h, 2, info);
    // Part 2 goes through the same steps with its own files: the probe reads 000A and the key file
    // is 0017 instead of 001A.
    EXPECT_THAT(commands(),
                ElementsAreArray(joined(probeOf(2), {"00 A4 02 0C 02 00 17", "80 2A 00 80 33 " + hex(info) + " 00"})));
    EXPECT_TRUE(certificateVerifiesSha256(fixtureBytes("auth-user.der"), message, signature));
}

TEST_F(CardSessionTest, SignRefusalsSendNoSignatureCommand)
{
    connect({});
    const Bytes info = sha256DigestInfo(sha256(bytesOf("x")));
    // The fill shows at the end that none of the refused calls wrote into the output.
    Bytes out(256, 0xEE);
    EXPECT_EQ(VESKSign(h, 3, info.data(), 51, out.data()), 0);
    EXPECT_EQ(lastError().kind, 99u);
    EXPECT_TRUE(commands().empty());

    // Not logged in: the probe only, no key file.
    EXPECT_EQ(VESKSign(h, 1, info.data(), 51, out.data()), 0);
    VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 5u);
    EXPECT_EQ(error.detail, 0);
    EXPECT_THAT(commands(), ElementsAreArray(probeOf(1)));

    const std::string& secret = bench::kSignaturePassword;
    ASSERT_EQ(VESKLogin(h, 1, reinterpret_cast<const uint8_t*>(secret.data()), 8), 1);
    // Drops what the login left in the log, so the check below sees the two refused calls alone.
    commands();
    EXPECT_EQ(VESKSign(h, 1, info.data(), 51, nullptr), 0);
    EXPECT_EQ(lastError().kind, 18u);
    EXPECT_EQ(VESKSign(h, 1, nullptr, 51, out.data()), 0);
    EXPECT_EQ(lastError().kind, 22u);
    // One probe for each call and no key file: a null output and null data are both noticed after
    // the login check but before the key is selected.
    EXPECT_THAT(commands(), ElementsAreArray(joined(probeOf(1), probeOf(1))));
    EXPECT_EQ(out, Bytes(256, 0xEE));
}

TEST_F(CardSessionTest, CardRefusalsKeepTheirStatusWord)
{
    // The two settings stop the parts at different steps. Part 1 selects its key and gets 6F00 for
    // the signature command, while part 2 already fails with 6A82 when selecting its missing key
    // file.
    useCard({{"fault", "80 2A * -> 6F 00"}, {"file.0017", "absent"}});
    connect({1, 2});
    const Bytes info = sha256DigestInfo(sha256(bytesOf("x")));
    Bytes out(256, 0xEE);
    EXPECT_EQ(VESKSign(h, 1, info.data(), 51, out.data()), 0);
    VESKErrorInfo error = lastError();
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, 0x6F00);
    EXPECT_EQ(VESKSign(h, 2, info.data(), 51, out.data()), 0);
    error = lastError();
    EXPECT_EQ(error.kind, 1u);
    EXPECT_EQ(error.detail, 0x6A82);
    // A length the command cannot carry is refused by the transport.
    const Bytes tooLong(256, 0x01);
    EXPECT_EQ(VESKSign(h, 1, tooLong.data(), 256, out.data()), 0);
    EXPECT_EQ(lastError().kind, 1u);
    EXPECT_EQ(out, Bytes(256, 0xEE));
}

}  // namespace
