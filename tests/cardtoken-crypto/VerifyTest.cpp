// The verification key and host verification of the card API, against signatures made by OpenSSL.
#include "CryptoTestSupport.h"
#include "FreshProcess.h"
#include "TestCrypto.h"
#include "TestKeychain.h"
#include "VESKUtil.h"
#include "VESKVerify.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Call = TestCrypto::Call;

// An arbitrary status that the tests expect to find unchanged in error.detail; kRefused - 1 serves
// as a second one that can be told apart from it.
constexpr plat::OSStatus kRefused = static_cast<plat::OSStatus>(0x80011234);

// One key for the whole binary: generating it is the slow part.
const ReferenceKey& key2048()
{
    // Loaded on the first call and shared by the later ones in the same process.
    static const ReferenceKey key = ReferenceKey::fromFixture("sig-user.key.pem");
    return key;
}

// Keeps the modulus bytes alive for the record, which only points at them. Do not copy one: the
// record of the copy would still point into the modulus of the original.
struct PublicKey {
    explicit PublicKey(Bytes modulusBytes, uint64_t exponent = 65537) : modulus(std::move(modulusBytes))
    {
        // Filled after modulus has taken over the bytes, since the length and the pointer must
        // come from the member and not from the moved-from argument.
        record = {modulus.size(), exponent, modulus.data()};
    }
    Bytes modulus;
    VESKPublicKey record;
};

PublicKey publicKeyOf(const ReferenceKey& key)
{
    return PublicKey(key.modulus(), bigEndianNumber(key.exponent()));
}

int verify(VESKHandle* h, const Bytes& data, const Bytes& signature)
{
    return VESKVerify(h, data.data(), static_cast<uint32_t>(data.size()), signature.data(),
                      static_cast<int32_t>(signature.size()));
}

// Returns a copy, so the bytes from before a later VESKVerifyInit can be compared with those after
// it.
Bytes keyData(VESKHandle* h)
{
    const plat::KeyData& data = h->verificationKey.keyData;
    return Bytes(data.data, data.data + data.length);
}

TEST(VerifyInitTest, KeyDataIsTheDerRsaPublicKeyWithTheHeaderValues)
{
    TestHandle h;
    PublicKey key(Bytes(256, 0xC5));
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    // The outer length 0x010A is 266: 4 bytes of INTEGER header, a zero byte, 256 modulus bytes
    // and 5 bytes for the exponent 65537. The modulus INTEGER has length 0x0101, 257, because of
    // the zero byte, without which 0xC5 with its top bit set would read as a negative number.
    const Bytes expected = concat(concat({0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00}, key.modulus),
                                  {0x02, 0x03, 0x01, 0x00, 0x01});
    EXPECT_EQ(keyData(h.get()), expected);
    const plat::KeyHeader& header = h->verificationKey.header;
    EXPECT_EQ(header.headerVersion, 2u);
    EXPECT_EQ(header.blobType, 0u);
    EXPECT_EQ(header.format, 1u);
    EXPECT_EQ(header.algorithmId, 42u);
    EXPECT_EQ(header.keyClass, 0u);
    EXPECT_EQ(header.logicalKeySizeInBits, 2048u);
    EXPECT_EQ(header.keyAttr, 0x24u);
    EXPECT_EQ(header.keyUsage, 8u);
    EXPECT_EQ(header.wrapAlgorithmId, 0u);
    EXPECT_EQ(header.wrapMode, 0u);
    EXPECT_EQ(Bytes(header.cspId, header.cspId + 16), Bytes(16, 0));
}

TEST(VerifyInitTest, KeySizeFollowsTheModulusLength)
{
    // There are just two sizes, with the step between 128 and 129 bytes. The length 1 shows that
    // the size is not simply eight times the length.
    for (auto [length, bits] : {std::pair<size_t, uint32_t>{1, 1024}, {128, 1024}, {129, 2048}, {256, 2048}}) {
        TestHandle h;
        PublicKey key(Bytes(length, 0x81));
        ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1) << length;
        EXPECT_EQ(h->verificationKey.header.logicalKeySizeInBits, bits) << length;
    }
}

// 0x12 has its top bit clear, so DER would not need the zero byte, but the key data carries it all
// the same. The content is 6 bytes of modulus INTEGER and 3 of exponent, hence 09, and such small
// lengths take one byte.
TEST(VerifyInitTest, ModulusGetsTheLeadingZeroWhateverItsFirstByte)
{
    TestHandle h;
    PublicKey key({0x12, 0x34, 0x56}, 3);
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    EXPECT_EQ(hex(keyData(h.get())), "30 09 02 04 00 12 34 56 02 01 03");
}

TEST(VerifyInitTest, RefusalsKeepThePreviousKey)
{
    TestHandle h;
    PublicKey good(Bytes(128, 0xA1));
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &good.record), 1);
    const Bytes before = keyData(h.get());

    PublicKey noModulus(Bytes(128, 0xA1));
    // The record still says 128 bytes, so the null pointer is the only thing to refuse.
    noModulus.record.modulus = nullptr;
    PublicKey emptyModulus(Bytes{});
    PublicKey zeroExponent(Bytes(128, 0xA1), 0);
    // Twice as long as the stored key: if a refused mechanism stored it anyway, the size check
    // below would see 2048 instead of 1024.
    PublicKey other(Bytes(256, 0xB2));
    struct {
        const char* what;
        uint32_t mechanism;
        const VESKPublicKey* key;
        uint64_t kind;
    } cases[] = {
        {"no key", 1, nullptr, 11},
        {"no modulus", 1, &noModulus.record, 11},
        {"modulus length 0", 1, &emptyModulus.record, 11},
        {"exponent 0", 1, &zeroExponent.record, 11},
        {"mechanism 2", 2, &other.record, 15},
        {"mechanism 0", 0, &other.record, 15},
    };
    // All cases share one handle, so each also shows that the refusals before it left the first
    // key in place. A detail of 0 means that no platform status is behind the refusal.
    for (const auto& c : cases) {
        EXPECT_EQ(VESKVerifyInit(h.get(), c.mechanism, c.key), 0) << c.what;
        EXPECT_EQ(h->error.kind, c.kind) << c.what;
        EXPECT_EQ(h->error.detail, 0) << c.what;
        EXPECT_EQ(keyData(h.get()), before) << c.what;
        EXPECT_EQ(h->verificationKey.header.logicalKeySizeInBits, 1024u) << c.what;
    }
}

// Data the card signs as it stands: bare hashes and a SHA-256 DigestInfo.
class VerifyPayloadTest : public ::testing::TestWithParam<size_t> {
protected:
    // Length 20 gives a bare SHA-1 hash, 32 a bare SHA-256 hash, and 51 the DigestInfo, a 19-byte
    // prefix before the 32-byte hash.
    static Bytes payload(size_t length)
    {
        const Bytes hash = length == 20 ? sha1(bytesOf("text")) : sha256(bytesOf("text"));
        return length == 51 ? sha256DigestInfo(hash) : hash;
    }
};

TEST_P(VerifyPayloadTest, CorrectSignatureVerifiesAndAChangedByteDoesNot)
{
    TestHandle h;
    PublicKey key = publicKeyOf(key2048());
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    Bytes data = payload(GetParam());
    ASSERT_EQ(data.size(), GetParam());
    const Bytes signature = key2048().signRaw(data);

    EXPECT_EQ(verify(h.get(), data, signature), 1);
    EXPECT_EQ(h->error.kind, 0u);
    // Flips one bit in the middle. For 51 bytes that is index 25, past the 19-byte prefix and so
    // inside the hash. The signature was made before and still covers the unchanged data.
    data[data.size() / 2] ^= 0x01;
    EXPECT_EQ(verify(h.get(), data, signature), 0);
    // Starts with values other than 0, so the zeros below prove that VESKGetLastError wrote both
    // fields. Result 0 with kind 0 is how a mismatch differs from a failure.
    VESKErrorInfo error{9, 9};
    ASSERT_EQ(VESKGetLastError(h.get(), &error), 1);
    EXPECT_EQ(error.kind, 0u);
    EXPECT_EQ(error.detail, 0);
    // The key is not consumed.
    data[data.size() / 2] ^= 0x01;
    EXPECT_EQ(verify(h.get(), data, signature), 1);
}

// The accepted lengths except 35, which has its own tests because its DigestInfo is parsed.
INSTANTIATE_TEST_SUITE_P(Lengths, VerifyPayloadTest, ::testing::Values(20, 32, 51));

TEST(VerifyTest, ShaOneDigestInfoIsVerifiedThroughItsHash)
{
    TestHandle h;
    PublicKey key = publicKeyOf(key2048());
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    const Bytes info = sha1DigestInfo(sha1(bytesOf("text")));
    ASSERT_EQ(info.size(), 35u);
    const Bytes signature = key2048().signRaw(info);
    EXPECT_EQ(verify(h.get(), info, signature), 1);

    // The algorithm identifier is not looked at: only the hash counts.
    Bytes otherAlgorithm = info;
    // Byte 10 is the last byte of the algorithm's object identifier, 0x1A for SHA-1.
    otherAlgorithm[10] = 0x1B;
    EXPECT_EQ(verify(h.get(), otherAlgorithm, signature), 1);
    Bytes otherHash = info;
    // The hash takes up bytes 15 to 34, so this changes its last byte.
    otherHash[34] ^= 0x80;
    EXPECT_EQ(verify(h.get(), otherHash, signature), 0);
    EXPECT_EQ(h->error.kind, 0u);
    // A signature over the bare hash is not one over the DigestInfo.
    EXPECT_EQ(verify(h.get(), info, key2048().signRaw(sha1(bytesOf("text")))), 0);
}

TEST(VerifyTest, ThirtyFiveBytesThatAreNoDigestInfoFailToParse)
{
    TestHandle h;
    PublicKey key = publicKeyOf(key2048());
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    Bytes longer = sha1DigestInfo(sha1(bytesOf("text")));
    // The right value is 0x21, 33 bytes after the 2-byte header; 0x22 asks for 36 bytes in all.
    longer[1] = 0x22;  // the outer SEQUENCE runs past the 35 bytes
    Bytes hashOutside = sha1DigestInfo(sha1(bytesOf("text")));
    // The right value is 0x14; 21 bytes from index 15 would end at 36.
    hashOutside[14] = 0x15;  // the OCTET STRING runs past its SEQUENCE
    // The zero bytes do not even start with a SEQUENCE tag. Kind 19 shows that parsing stopped the
    // call, as the made-up signature would otherwise give a mismatch with kind 0.
    for (const Bytes& data : {longer, hashOutside, Bytes(35, 0x00)}) {
        EXPECT_EQ(verify(h.get(), data, Bytes(256, 0x01)), 0);
        EXPECT_EQ(h->error.kind, 19u);
        EXPECT_EQ(h->error.detail, 0);
    }
}

TEST(VerifyTest, ArgumentRefusals)
{
    TestHandle h;
    PublicKey key = publicKeyOf(key2048());
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    // Longer than the largest length tried below, 52, so each length describes bytes that exist.
    const Bytes data(64, 0x11);
    const Bytes signature(256, 0x22);
    EXPECT_EQ(VESKVerify(h.get(), nullptr, 32, signature.data(), 256), 0);
    EXPECT_EQ(h->error.kind, 25u);
    // Zero and neighbours of the accepted lengths 20, 32, 35 and 51. They share kind 25 with null
    // data; a null signature has kind 24.
    for (uint32_t length : {0u, 19u, 33u, 34u, 36u, 50u, 52u}) {
        EXPECT_EQ(VESKVerify(h.get(), data.data(), length, signature.data(), 256), 0) << length;
        EXPECT_EQ(h->error.kind, 25u) << length;
    }
    EXPECT_EQ(VESKVerify(h.get(), data.data(), 32, nullptr, 256), 0);
    EXPECT_EQ(h->error.kind, 24u);
    // A signature length below 1 is an empty signature, which does not verify.
    EXPECT_EQ(VESKVerify(h.get(), data.data(), 32, signature.data(), -5), 0);
    EXPECT_EQ(h->error.kind, 0u);
    EXPECT_EQ(VESKVerify(nullptr, data.data(), 32, signature.data(), 256), 0);
}

// VESKVerify does not check for a key itself: the provider's status arrives as kind 1 with the
// status in detail, unlike the argument refusals above.
TEST(VerifyTest, WithoutAKeyTheSignatureContextFails)
{
    TestHandle h;
    const Bytes data(32, 0x11);
    EXPECT_EQ(verify(h.get(), data, Bytes(256, 0x22)), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, plat::kCryptoInvalidKey);
}

TEST(VerifyTest, SmallKeyVerifiesToo)
{
    const ReferenceKey small = ReferenceKey::generate(1024);
    TestHandle h;
    PublicKey key = publicKeyOf(small);
    ASSERT_EQ(key.modulus.size(), 128u);
    ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    const Bytes data = sha256DigestInfo(sha256(bytesOf("small")));
    EXPECT_EQ(verify(h.get(), data, small.signRaw(data)), 1);
    // A 2048-bit signature does not fit the 1024-bit key.
    EXPECT_EQ(verify(h.get(), data, key2048().signRaw(data)), 0);
}

// The provider state lives as long as the process (see FreshProcess.h). Each case starts with the
// handle's key armed and a signature that verifies.
class VerifyProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A nonzero value means that an earlier case in this process has already used the
        // provider, and the call counts expected below would be wrong. In the fresh process both
        // are 0, so the case runs there directly and starts no further process.
        if (gCssmInitialized != 0 || gCsp != 0) {
            apptest::runCaseInFreshProcess();
            // Skipping in SetUp keeps the test body from running here; a failure recorded by the
            // line above still counts.
            GTEST_SKIP() << "ran in a process of its own";
        }
        ASSERT_EQ(VESKVerifyInit(h.get(), 1, &key.record), 1);
    }

    int verifyGood() { return verify(h.get(), data, signature); }

    // Declared first, so the scripted services are in place before the other members are built and
    // stay until those are destroyed.
    ScopedTestCrypto crypto;
    TestHandle h;
    PublicKey key = publicKeyOf(key2048());
    // Must stay above signature, whose initializer reads it; members are initialized in the order
    // of declaration.
    const Bytes data = sha256(bytesOf("provider"));
    const Bytes signature = key2048().signRaw(data);
};

TEST_F(VerifyProviderTest, AttachedOncePerProcess)
{
    ASSERT_EQ(gCsp, 0u);
    // Refused arguments do not reach the provider.
    EXPECT_EQ(VESKVerify(h.get(), data.data(), 33, signature.data(), 256), 0);
    EXPECT_EQ(crypto->calls(Call::Initialize), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(verifyGood(), 1);
    EXPECT_EQ(crypto->calls(Call::Initialize), 1);
    EXPECT_EQ(crypto->calls(Call::ModuleLoad), 1);
    EXPECT_EQ(crypto->calls(Call::ModuleAttach), 1);
    // The signature context is made and deleted once per verification, hence 3 for the three
    // rounds, while the provider is set up once.
    EXPECT_EQ(crypto->calls(Call::CreateSignatureContext), 3);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 3);
    EXPECT_EQ(gCssmInitialized, 1);
    EXPECT_NE(gCsp, 0u);
}

TEST_F(VerifyProviderTest, FailedInitIsTriedAgain)
{
    crypto->fail(Call::Initialize, kRefused);
    EXPECT_EQ(verifyGood(), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);
    EXPECT_EQ(gCssmInitialized, 0);
    // Initialization comes before loading, so a refused one stops the call there.
    EXPECT_EQ(crypto->calls(Call::ModuleLoad), 0);
    EXPECT_EQ(verifyGood(), 1);
    // One refused call and one real one: the flag is set only after a success.
    EXPECT_EQ(crypto->calls(Call::Initialize), 2);
    EXPECT_EQ(gCssmInitialized, 1);
}

TEST_F(VerifyProviderTest, FailedLoadOrAttachIsTriedAgainWithoutANewInit)
{
    crypto->fail(Call::ModuleLoad, kRefused);
    EXPECT_EQ(verifyGood(), 0);
    EXPECT_EQ(h->error.detail, kRefused);
    crypto->fail(Call::ModuleAttach, kRefused - 1);
    EXPECT_EQ(verifyGood(), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused - 1);
    EXPECT_EQ(gCsp, 0u);
    EXPECT_EQ(verifyGood(), 1);
    EXPECT_EQ(crypto->calls(Call::Initialize), 1);
    // The first call fails in loading, the second loads and fails in attaching, the third does
    // both: 3 loads and 2 attaches. Loading is repeated because only the initialization and the
    // finished attach are remembered.
    EXPECT_EQ(crypto->calls(Call::ModuleLoad), 3);
    EXPECT_EQ(crypto->calls(Call::ModuleAttach), 2);
}

TEST_F(VerifyProviderTest, ProviderFailuresAreKindOneAndTheContextIsReleased)
{
    crypto->fail(Call::CreateSignatureContext, kRefused);
    EXPECT_EQ(verifyGood(), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);
    // No context was created, so there must be nothing to delete.
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 0);

    crypto->fail(Call::VerifyData, kRefused);
    EXPECT_EQ(verifyGood(), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);
    // This time the context existed, and it is deleted although the verification failed.
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 1);

    // The mismatch status is no failure, whoever reports it.
    crypto->fail(Call::VerifyData, plat::kStatusDoesNotVerify);
    EXPECT_EQ(verifyGood(), 0);
    // The signature is correct, so the 0 above comes from the scripted status; the kind 1 of the
    // failure before it must be gone.
    EXPECT_EQ(h->error.kind, 0u);
    EXPECT_EQ(h->error.detail, 0);
}

// Without a default keychain the call fails with its status before the framework is touched.
TEST_F(VerifyProviderTest, WithoutADefaultKeychainNothingReachesTheProvider)
{
    TestKeychain keychain;
    plat::setKeychainServices(&keychain);
    keychain.setCopyDefaultResult(plat::errSecNoDefaultKeychain);
    EXPECT_EQ(verifyGood(), 0);
    // Uninstalled before the local keychain is destroyed, and so that the last call runs without
    // the scripted failure.
    plat::setKeychainServices(nullptr);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, plat::errSecNoDefaultKeychain);
    EXPECT_EQ(crypto->calls(Call::Initialize), 0);
    EXPECT_EQ(crypto->calls(Call::CreateSignatureContext), 0);
    // The failure is not remembered: the next call gets through to the provider.
    EXPECT_EQ(verifyGood(), 1);
}

}  // namespace
