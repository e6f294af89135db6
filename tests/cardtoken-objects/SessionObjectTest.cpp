// The one session public key: created from a modulus and an exponent, replaced, destroyed; and the
// certificate sizes of C_GetObjectSize, which the module exports by name only.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

using SessionObjectTest = TokenBench;

// What a key made by OpenSSL verifies through the module: a signature of OpenSSL over a SHA-256
// DigestInfo.
struct Signed {
    // The data as C_Verify receives it: the encoded hash, not the text that was hashed.
    Bytes digestInfo;
    Bytes signature;
};
// The text is fixed, so the DigestInfo is the same for every key and only the signature differs. A
// test can therefore swap keys and know that a changed result comes from the key alone.
Signed signedBy(const ReferenceKey& key)
{
    Signed s;
    s.digestInfo = sha256DigestInfo(sha256(bytesOf("a text to verify")));
    s.signature = key.signRaw(s.digestInfo);
    return s;
}

// Puts zero bytes in front until the given size is reached: 01 00 01 padded to 8 becomes 00 00 00
// 00 00 01 00 01. The size must not be smaller than the input, because the unsigned subtraction
// would wrap round to a huge length.
Bytes leftPadded(const Bytes& bytes, size_t size)
{
    Bytes padded(size - bytes.size(), 0);
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    return padded;
}

// Checks the exponent indirectly. Each case generates a key with the exponent, hands its bytes
// over in some spelling and verifies a signature; an exponent read wrongly would make the
// verification fail.
TEST_F(SessionObjectTest, ExponentBytesAreReadBigEndianFromTheLastEight)
{
    struct Case {
        const char* what;
        unsigned long exponent;
        std::function<Bytes(const Bytes&)> spelled;  // the exponent's bytes as the template gives them
    };
    // 65537 reads the same from either end as 01 00 01, so it cannot reveal a wrong byte order.
    // 65539 can: 01 00 03 read backwards would be 196609.
    const Case cases[] = {
        {"65537 as 01 00 01", 65537, [](const Bytes& e) { return e; }},
        {"65539 as 01 00 03", 65539, [](const Bytes& e) { return e; }},
        {"3 as one byte", 3, [](const Bytes& e) { return e; }},
        {"65537 in eight bytes", 65537, [](const Bytes& e) { return leftPadded(e, 8); }},
        {"65537 behind a ninth byte", 65537,
         [](const Bytes& e) {
             // Gives FF 00 00 00 00 00 01 00 01. Only if the leading FF is ignored do the last
             // eight bytes yield 65537.
             Bytes b = leftPadded(e, 8);
             b.insert(b.begin(), 0xFF);
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReferenceKey key = ReferenceKey::generate(1024, c.exponent);
        const Signed s = signedBy(key);
        // No key is destroyed between the rounds; each new one replaces the one before.
        const CK_OBJECT_HANDLE handle = createPublicKey(key.modulus(), c.spelled(key.exponent()));
        EXPECT_EQ(verify(handle, s.digestInfo, s.signature), CKR_OK);
    }
}

// Takes a modulus below the limit and refuses one that is a single byte above it. The signature
// from the first key is then checked again, which would expose a refused call that had already
// overwritten part of the stored key.
TEST_F(SessionObjectTest, ModulusUpTo256BytesIsTakenAndALongerOneRefused)
{
    const ReferenceKey small = ReferenceKey::generate(1024);
    const Signed s = signedBy(small);
    const CK_OBJECT_HANDLE handle = createPublicKey(small.modulus(), small.exponent());
    ASSERT_EQ(small.modulus().size(), 128u);
    EXPECT_EQ(verify(handle, s.digestInfo, s.signature), CKR_OK);  // a 1024-bit key

    Template tooLong;
    tooLong.number(CKA_CLASS, CKO_PUBLIC_KEY)
        .bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1})
        .bytes(CKA_MODULUS, Bytes(257, 0xC1));
    // The odd start value shows that a refused call leaves the caller's handle untouched.
    CK_OBJECT_HANDLE refused = 4242;
    EXPECT_EQ(module->C_CreateObject(session, tooLong.data(), tooLong.count(), &refused), CKR_FUNCTION_FAILED);
    EXPECT_EQ(refused, 4242u);
    EXPECT_EQ(verify(handle, s.digestInfo, s.signature), CKR_OK);  // the earlier key stays
}

// Tries incomplete or unsuitable templates first and then a good template with one bad argument at
// a time. The closing verification uses lengths that fit, 51 and 256, so its refusal points to the
// absent key and not to its input.
TEST_F(SessionObjectTest, RefusedTemplatesChangeNothing)
{
    const Bytes modulus(256, 0xC5);
    const Bytes exponent{1, 0, 1};
    struct Case {
        const char* what;
        std::function<void(Template&)> build;
    };
    const Case cases[] = {
        {"private key class",
         [&](Template& t) {
             t.number(CKA_CLASS, CKO_PRIVATE_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus);
         }},
        {"no class", [&](Template& t) { t.bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus); }},
        {"no exponent", [&](Template& t) { t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_MODULUS, modulus); }},
        {"no modulus", [&](Template& t) { t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent); }},
        {"a modulus length without a value",
         [&](Template& t) {
             t.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent);
             // The modulus is the third attribute, index 2. Its length is allowed but its value
             // stays null, so a check of the length alone would not be enough.
             t.empty(CKA_MODULUS)[2].ulValueLen = 256;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Template t;
        c.build(t);
        CK_OBJECT_HANDLE handle = 4242;
        EXPECT_EQ(module->C_CreateObject(session, t.data(), t.count(), &handle), CKR_FUNCTION_FAILED);
        EXPECT_EQ(handle, 4242u);
    }
    // Complete and acceptable in itself, so the four refusals below come from the count, the null
    // template, the null handle pointer and the wrong session.
    Template good;
    good.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, exponent).bytes(CKA_MODULUS, modulus);
    CK_OBJECT_HANDLE handle = 4242;
    EXPECT_EQ(module->C_CreateObject(session, good.data(), 0, &handle), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CreateObject(session, nullptr, good.count(), &handle), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CreateObject(session, good.data(), good.count(), nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_CreateObject(session + 8, good.data(), good.count(), &handle), CKR_FUNCTION_FAILED);
    EXPECT_EQ(handle, 4242u);
    // No key was made: verification has nothing to work with.
    EXPECT_EQ(verify(0, Bytes(51), Bytes(256)), CKR_FUNCTION_FAILED);
}

// There is a single place for a session key. A second creation returns the same handle, so a
// handle kept from before then stands for the new key and signatures of the old one no longer
// verify.
TEST_F(SessionObjectTest, OneKeyReplacedInPlaceThenDestroyedOnce)
{
    const TokenHandles h = tokenHandles();
    const ReferenceKey first = ReferenceKey::generate(2048);
    const ReferenceKey second = ReferenceKey::generate(2048);
    const Signed byFirst = signedBy(first);
    const Signed bySecond = signedBy(second);

    const CK_OBJECT_HANDLE handle = createPublicKey(first.modulus(), first.exponent());
    EXPECT_NE(handle, 0u);
    // The session key's handle must not collide with a token object's, or a call could reach the
    // wrong object.
    for (CK_OBJECT_HANDLE token : {h.caCert, h.userCert, h.userKey})
        EXPECT_NE(handle, token);
    EXPECT_EQ(verify(handle, byFirst.digestInfo, byFirst.signature), CKR_OK);
    EXPECT_EQ(createPublicKey(second.modulus(), second.exponent()), handle);  // the same handle again
    // Both signatures cover the same DigestInfo, so this fails only because the second key is now
    // in place.
    EXPECT_EQ(verify(handle, byFirst.digestInfo, byFirst.signature), CKR_SIGNATURE_INVALID);
    EXPECT_EQ(verify(handle, bySecond.digestInfo, bySecond.signature), CKR_OK);

    // Token objects cannot be destroyed; the created key can, once.
    for (CK_OBJECT_HANDLE token : {h.caCert, h.userCert, h.userKey, CK_OBJECT_HANDLE{0}})
        EXPECT_EQ(module->C_DestroyObject(session, token), CKR_FUNCTION_FAILED);
    // A wrong session must leave the key alone; the next call proves it by still being able to
    // destroy it.
    EXPECT_EQ(module->C_DestroyObject(session + 8, handle), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_DestroyObject(session, handle), CKR_OK);
    EXPECT_EQ(module->C_DestroyObject(session, handle), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_DestroyObject(session, 0), CKR_FUNCTION_FAILED);  // no key: no handle names one
    // CKR_FUNCTION_FAILED and not CKR_SIGNATURE_INVALID: without a key no signature is judged at
    // all.
    EXPECT_EQ(verify(handle, bySecond.digestInfo, bySecond.signature), CKR_FUNCTION_FAILED);
}

// After the logout the key can be neither used nor destroyed, but it is still held. The refused
// C_DestroyObject is part of the check, since the last verification succeeds only if the key
// survived it.
TEST_F(SessionObjectTest, KeyOutlivesLogoutAndCloseButNeedsALogin)
{
    const ReferenceKey key = ReferenceKey::generate(2048);
    const Signed s = signedBy(key);
    const CK_OBJECT_HANDLE handle = createPublicKey(key.modulus(), key.exponent());
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(verify(handle, s.digestInfo, s.signature), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_DestroyObject(session, handle), CKR_FUNCTION_FAILED);
    ASSERT_EQ(module->C_CloseSession(session), CKR_OK);
    // Overwrites the fixture's session, so that the calls that follow use the newly opened one.
    ASSERT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(login(), CKR_OK);
    EXPECT_EQ(verify(handle, s.digestInfo, s.signature), CKR_OK);
}

TEST_F(SessionObjectTest, ObjectSizeOfTheCertificatesByNameOnly)
{
    using GetObjectSize = CK_RV (*)(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR);
    // The entry in the function list is null, so a caller going through the list cannot reach this
    // function; it has to be looked up by its symbol.
    ASSERT_EQ(module->C_GetObjectSize, nullptr);  // not in the list
    auto getObjectSize = reinterpret_cast<GetObjectSize>(module.symbol("C_GetObjectSize"));
    ASSERT_NE(getObjectSize, nullptr);

    const TokenHandles h = tokenHandles();
    CK_ULONG size = 0;
    EXPECT_EQ(getObjectSize(session, h.userCert, &size), CKR_OK);
    EXPECT_EQ(size, fixtureBytes("sig-user.der").size());
    EXPECT_EQ(getObjectSize(session, h.caCert, &size), CKR_OK);
    EXPECT_EQ(size, fixtureBytes("ca.der").size());

    const CK_OBJECT_HANDLE created = createPublicKey(Bytes(256, 0xC7), {1, 0, 1});
    // Set to a recognizable value again, because the earlier calls filled it. The check after the
    // refusals shows that none of them wrote to it, neither for the keys, nor for handle 0, nor
    // for the wrong session.
    size = 4242;
    for (CK_OBJECT_HANDLE other : {h.userKey, created, CK_OBJECT_HANDLE{0}})
        EXPECT_EQ(getObjectSize(session, other, &size), CKR_FUNCTION_FAILED);
    EXPECT_EQ(getObjectSize(session + 8, h.caCert, &size), CKR_FUNCTION_FAILED);
    EXPECT_EQ(size, 4242u);
    EXPECT_EQ(getObjectSize(session, h.caCert, nullptr), CKR_FUNCTION_FAILED);

    // No login needed: after the logout the CA certificate still answers, the emptied user
    // certificate answers 0.
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(getObjectSize(session, h.caCert, &size), CKR_OK);
    EXPECT_EQ(size, fixtureBytes("ca.der").size());
    // Succeeds with size 0 instead of failing, so the return code alone does not tell whether the
    // user certificate is available.
    EXPECT_EQ(getObjectSize(session, h.userCert, &size), CKR_OK);
    EXPECT_EQ(size, 0u);
}

}  // namespace
