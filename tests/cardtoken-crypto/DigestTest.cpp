// Host digests of the card API and their keychain glue, on the OpenSSL service.
#include "CryptoTestSupport.h"
#include "TestCrypto.h"
#include "VESKUtil.h"
#include "VESK_SmartcardDigest.h"

#include <gtest/gtest.h>

namespace {

using Call = TestCrypto::Call;

// Injected as a platform refusal and expected again unchanged in error.detail.
constexpr plat::OSStatus kRefused = static_cast<plat::OSStatus>(0x80011234);

// Runs one digest from init to final, with one update for each part. It uses EXPECT and not ASSERT
// because a function that returns a value cannot use ASSERT; a failed step is recorded and the run
// goes on.
Bytes digestOf(VESKHandle* h, uint32_t algorithm, const std::vector<Bytes>& parts)
{
    EXPECT_EQ(VESKDigestInit(h, algorithm), 1);
    static const uint8_t nothing = 0;
    for (const Bytes& part : parts)  // an empty part still has an address: only no data is refused
        EXPECT_EQ(VESKDigestUpdate(h, part.empty() ? &nothing : part.data(), static_cast<int32_t>(part.size())), 1);
    // VESKDigestFinal is told no buffer size, so the caller must match it to the algorithm: 32
    // bytes for 2, SHA-256, and 20 for 1, SHA-1.
    Bytes out(algorithm == 2 ? 32 : 20);
    EXPECT_EQ(VESKDigestFinal(h, out.data()), 1);
    return out;
}

// An empty parts list means that no update is made at all, which differs from one update with an
// empty part.
struct DigestCase {
    const char* name;
    uint32_t algorithm;
    std::vector<Bytes> parts;
    const char* expected;
};

class DigestValueTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestValueTest, MatchesTheStandardValue)
{
    TestHandle h;
    EXPECT_EQ(hex(digestOf(h.get(), GetParam().algorithm, GetParam().parts)), GetParam().expected);
    EXPECT_EQ(h->error.kind, 0u);
}

// The case names become test names, so they must be unique and made of letters and digits only.
// The case in parts expects the same value as the one in a single piece: how the data is split
// must not matter.
INSTANTIATE_TEST_SUITE_P(
    Digests, DigestValueTest,
    ::testing::Values(
        DigestCase{"Sha256OfNothing",
                   2,
                   {},
                   "E3 B0 C4 42 98 FC 1C 14 9A FB F4 C8 99 6F B9 24 27 AE 41 E4 64 9B 93 4C A4 95 99 1B 78 52 B8 55"},
        DigestCase{"Sha256OfAbc",
                   2,
                   {bytesOf("abc")},
                   "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD"},
        DigestCase{"Sha256OfAbcInPartsWithAnEmptyOne",
                   2,
                   {bytesOf("a"), {}, bytesOf("bc")},
                   "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD"},
        DigestCase{"Sha1OfAbc", 1, {bytesOf("abc")}, "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DigestTest, SecondFinalFailsBecauseTheContextIsFinished)
{
    TestHandle h;
    digestOf(h.get(), 2, {bytesOf("abc")});
    // Filled with EE so that a failed final that wrote to the buffer would show.
    Bytes out(32, 0xEE);
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_NE(h->error.detail, 0);
    EXPECT_EQ(out, Bytes(32, 0xEE));
    // An update of the finished digest fails the same way; a new init starts afresh.
    EXPECT_EQ(VESKDigestUpdate(h.get(), out.data(), 1), 0);
    EXPECT_EQ(h->error.kind, 1u);
    // A finished digest does not block the handle, and the new one may use another algorithm.
    EXPECT_EQ(hex(digestOf(h.get(), 1, {bytesOf("abc")})),
              "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
}

TEST(DigestTest, RefusedCallsLeaveTheirKinds)
{
    TestHandle h;
    uint8_t out[32];
    const uint8_t byte = 0x61;
    // Without an init there is no digest to work on, and both update and final answer that with
    // kind 16.
    EXPECT_EQ(VESKDigestUpdate(h.get(), &byte, 1), 0);
    EXPECT_EQ(h->error.kind, 16u);
    EXPECT_EQ(VESKDigestFinal(h.get(), out), 0);
    EXPECT_EQ(h->error.kind, 16u);

    ASSERT_EQ(VESKDigestInit(h.get(), 2), 1);
    // Kept to show that an unknown algorithm is refused before the running digest is replaced.
    const plat::DigestContextHandle active = h->digestContext;
    for (uint32_t algorithm : {0u, 3u}) {
        EXPECT_EQ(VESKDigestInit(h.get(), algorithm), 0);
        EXPECT_EQ(h->error.kind, 15u);
        EXPECT_EQ(h->digestContext, active);
    }
    // Null data and a negative length share kind 23, while a missing output buffer has kind 18.
    EXPECT_EQ(VESKDigestUpdate(h.get(), nullptr, 1), 0);
    EXPECT_EQ(h->error.kind, 23u);
    EXPECT_EQ(VESKDigestUpdate(h.get(), &byte, -1), 0);
    EXPECT_EQ(h->error.kind, 23u);
    EXPECT_EQ(VESKDigestFinal(h.get(), nullptr), 0);
    EXPECT_EQ(h->error.kind, 18u);
    // None of them touched the running digest.
    Bytes digest(32);
    ASSERT_EQ(VESKDigestFinal(h.get(), digest.data()), 1);
    // The result is the digest of no data, so the refused updates added nothing and the refused
    // final did not finish the digest.
    EXPECT_EQ(digest, sha256({}));

    EXPECT_EQ(VESKDigestInit(nullptr, 2), 0);
    // The array is not a handle from the checked storage, so the call has to turn it away just
    // like null.
    EXPECT_EQ(VESKDigestUpdate(reinterpret_cast<VESKHandle*>(out), &byte, 1), 0);
}

TEST(DigestTest, InitReplacesARunningDigest)
{
    TestHandle h;
    ASSERT_EQ(VESKDigestInit(h.get(), 1), 1);
    // Data of the first digest that would have to be lost: if any of it survived the second init,
    // the value below would differ.
    ASSERT_EQ(VESKDigestUpdate(h.get(), bytesOf("xyz").data(), 3), 1);
    EXPECT_EQ(hex(digestOf(h.get(), 2, {bytesOf("abc")})),
              "BA 78 16 BF 8F 01 CF EA 41 41 40 DE 5D AE 22 23 B0 03 61 A3 96 17 7A 9C B4 10 FF 61 F2 00 15 AD");
}

// Replacing a digest that no final finished releases its context; a finished one was released by
// its final and is not released again.
TEST(DigestTest, InitReleasesTheUnfinishedContextItReplaces)
{
    ScopedTestCrypto crypto;
    TestHandle h;
    uint8_t byte = 0x61;
    const PlatCountedData one{1, &byte};
    ASSERT_EQ(VESKDigestInit(h.get(), 1), 1);
    // The old context is remembered because the next init overwrites it in the handle.
    const plat::DigestContextHandle abandoned = h->digestContext;
    ASSERT_EQ(VESKDigestUpdate(h.get(), &byte, 1), 1);
    ASSERT_EQ(VESKDigestInit(h.get(), 2), 1);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 1);
    // Asks the service directly: a released context is no longer accepted, which the call count
    // alone would not prove.
    EXPECT_EQ(plat::linuxCryptoServices().digestDataUpdate(abandoned, &one, 1), plat::kCryptoInvalidContext);

    // A refused final leaves the digest unfinished: the next init releases it too.
    crypto->fail(Call::DigestFinal, kRefused);
    Bytes out(32);
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 0);
    ASSERT_EQ(VESKDigestInit(h.get(), 2), 1);
    // The count grows by one for each context: the first by its replacement, the second by its
    // replacement after the refused final. The third is released by its own successful final, so
    // the init after that adds nothing.
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 2);

    ASSERT_EQ(VESKDigestFinal(h.get(), out.data()), 1);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 3);
    ASSERT_EQ(VESKDigestInit(h.get(), 1), 1);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 3);
    // The refused final had set kind 1; the calls that succeeded afterwards have cleared it.
    EXPECT_EQ(h->error.kind, 0u);
}

TEST(DigestTest, PlatformRefusalsGiveKindOneWithTheStatus)
{
    ScopedTestCrypto crypto;
    TestHandle h;
    crypto->fail(Call::CreateDigestContext, kRefused);
    EXPECT_EQ(VESKDigestInit(h.get(), 2), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);
    // After a refused creation the handle must not hold a context that later calls could take for
    // a running digest.
    EXPECT_EQ(h->digestContext, 0u);

    crypto->fail(Call::DigestInit, kRefused);
    EXPECT_EQ(VESKDigestInit(h.get(), 2), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 1);  // the unstarted context is not left behind

    ASSERT_EQ(VESKDigestInit(h.get(), 2), 1);
    // Only the next update is refused; the context stays usable, and the data of the refused call
    // is not part of the digest compared at the end.
    crypto->fail(Call::DigestUpdate, kRefused);
    EXPECT_EQ(VESKDigestUpdate(h.get(), bytesOf("abc").data(), 3), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);

    // A refused final keeps the context: the next final works.
    crypto->fail(Call::DigestFinal, kRefused);
    Bytes out(32);
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 0);
    EXPECT_EQ(h->error.kind, 1u);
    EXPECT_EQ(h->error.detail, kRefused);
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 1);
    EXPECT_EQ(out, sha256({}));
}

// Here the kind alone does not reveal the failure: it stays 0, and only the return value and the
// detail tell. The digest was computed by then, yet the caller does not get it.
TEST(DigestTest, FailedDeletionAfterTheFinalIsReportedWithKindZero)
{
    ScopedTestCrypto crypto;
    TestHandle h;
    ASSERT_EQ(VESKDigestInit(h.get(), 1), 1);
    crypto->fail(Call::DeleteContext, kRefused);
    Bytes out(20, 0xEE);
    EXPECT_EQ(VESKDigestFinal(h.get(), out.data()), 0);
    EXPECT_EQ(h->error.kind, 0u);
    EXPECT_EQ(h->error.detail, kRefused);
    EXPECT_EQ(out, Bytes(20, 0xEE));  // nothing handed out
}

TEST(DigestGlueTest, FinalHandsOutTheDigestAndDeletesTheContext)
{
    ScopedTestCrypto crypto;
    plat::DigestContextHandle context = 0;
    int32_t kind = 0;
    // The glue functions return a status, so 0 is success here, unlike the card API, where 1 is.
    // The last argument selects SHA-1.
    ASSERT_EQ(VESKSmartcardCopyDigestInit(nullptr, &context, &kind, 1), 0);
    plat::ValueHolder data(plat::makeData(bytesOf("abc").data(), 3));
    ASSERT_EQ(VESKSmartcardCopyDigestUpdate(context, data.get(), &kind), 0);
    plat::Value* digest = nullptr;
    ASSERT_EQ(VESKSmartcardCopyDigestFinal(context, &digest, &kind), 0);
    // The digest object belongs to the caller. The holder keeps its own pointer, so passing the
    // variable to the second final below does not affect the release.
    plat::ValueHolder held(digest);
    EXPECT_EQ(digest->bytes(), sha1(bytesOf("abc")));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(crypto->calls(Call::DeleteContext), 1);
    // The context is gone: the platform refuses it, and the glue reports kind 1.
    EXPECT_NE(VESKSmartcardCopyDigestFinal(context, &digest, &kind), 0);
    EXPECT_EQ(kind, 1);
}

}  // namespace
