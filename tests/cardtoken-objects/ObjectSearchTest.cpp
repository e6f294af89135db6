// The object search: the three token objects rebuilt from the card at every search, their IDs,
// the template rules and the search state.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Searches with many templates and checks which of the three token objects come back and in which
// order, then what a search does to the state around it. Tests about matching go through the
// bench's search, while those about refusals and piecewise reading call the init, find and final
// entry points themselves. The state at stake is the one active search with its next index, the
// object records that each search rebuilds, and the card library's digest context, which a search
// takes away from a running digest. Small helpers build the expected handles and the criteria that
// only just miss.
class ObjectSearchTest : public TokenBench {
protected:
    // The handles named by letters: C the CA certificate, U the user certificate, K the key.
    std::vector<CK_OBJECT_HANDLE> named(const TokenHandles& h, const std::string& letters)
    {
        // The order of the letters is kept, so CU expects the CA certificate before the user
        // certificate. A letter other than C or U stands for the key.
        std::vector<CK_OBJECT_HANDLE> handles;
        for (char c : letters)
            handles.push_back(c == 'C' ? h.caCert : c == 'U' ? h.userCert : h.userKey);
        return handles;
    }
};

// A label's stored value includes its terminating NUL, so USERKEY as a whole value is 7 + 1 = 8
// bytes.
Bytes withNul(const std::string& text)
{
    Bytes bytes = bytesOf(text);
    bytes.push_back(0);
    return bytes;
}

// n must not exceed the size, as the iterator arithmetic is unchecked. The cast gives the signed
// offset that iterators take.
Bytes head(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// Works on its own copy, so the caller's bytes stay as they were. It makes values one byte too
// long, such as a 33-byte ID.
Bytes plus(Bytes bytes, uint8_t extra)
{
    bytes.push_back(extra);
    return bytes;
}

TEST_F(ObjectSearchTest, TemplatesSelectObjectsInTheFixedOrder)
{
    const Bytes caDer = fixtureBytes("ca.der");
    const Bytes userDer = fixtureBytes("sig-user.der");
    const Bytes caModulus = certificateParts(caDer).modulus;
    const Bytes userModulus = certificateParts(userDer).modulus;
    // IDs are the SHA-256 of each certificate's modulus; the key shares the user certificate's.
    const Bytes caId = sha256(caModulus);
    const Bytes userId = sha256(userModulus);
    // The modulus cases rest on this size: with one byte added the criterion has 257 bytes, just
    // over the limit the case names.
    ASSERT_EQ(userModulus.size(), 256u);

    // The handles must be nonzero and distinct, or the comparisons below could take one object for
    // another.
    const TokenHandles h = tokenHandles();
    EXPECT_NE(h.caCert, 0u);
    EXPECT_NE(h.userCert, 0u);
    EXPECT_NE(h.userKey, 0u);
    EXPECT_NE(h.caCert, h.userCert);
    EXPECT_NE(h.userCert, h.userKey);
    EXPECT_NE(h.caCert, h.userKey);

    // The criteria are a function and not a finished Template, so each case fills a fresh one
    // inside the loop. std::function also holds the lambdas that capture the IDs, moduli and DER
    // bytes by reference.
    struct Case {
        const char* what;
        std::function<void(Template&)> criteria;
        std::string found;
    };
    // All recognised criteria must hold together; unrecognised ones are skipped but find nothing
    // alone. Labels, IDs and moduli are compared over the criterion's length, so 4 of the 32 ID
    // bytes already select U and K, while a DER value must match whole. An empty label or ID stops
    // at the first object. For CKA_TOKEN only the low byte counts: 0x0101 reads as true, 0x0100 as
    // false.
    const Case cases[] = {
        {"private key class", [](Template& t) { t.number(CKA_CLASS, CKO_PRIVATE_KEY); }, "K"},
        {"certificates on the token",
         [](Template& t) { t.number(CKA_CLASS, CKO_CERTIFICATE).boolean(CKA_TOKEN, CK_TRUE); }, "CU"},
        {"token alone", [](Template& t) { t.boolean(CKA_TOKEN, CK_TRUE); }, "CUK"},
        {"token false", [](Template& t) { t.boolean(CKA_TOKEN, CK_FALSE); }, ""},
        {"token false beside a class", [](Template& t) { t.number(CKA_CLASS, CKO_PRIVATE_KEY).boolean(CKA_TOKEN, 2); },
         ""},
        {"token as an 8-byte number", [](Template& t) { t.number(CKA_TOKEN, CK_TRUE); }, "CUK"},
        {"token whose low byte is true", [](Template& t) { t.number(CKA_TOKEN, 0x0101); }, "CUK"},
        {"token whose low byte is false", [](Template& t) { t.number(CKA_TOKEN, 0x0100); }, ""},
        {"class in one byte", [](Template& t) { t.bytes(CKA_CLASS, Bytes{CKO_CERTIFICATE}); }, "CU"},
        {"unrecognised criterion alone", [](Template& t) { t.boolean(CKA_SIGN, CK_TRUE); }, ""},
        {"unrecognised criterion beside the class",
         [](Template& t) { t.boolean(CKA_SIGN, CK_TRUE).number(CKA_CLASS, CKO_PRIVATE_KEY); }, "K"},
        {"public key class: the session key is never found", [](Template& t) { t.number(CKA_CLASS, CKO_PUBLIC_KEY); },
         ""},
        {"data class", [](Template& t) { t.number(CKA_CLASS, CKO_DATA); }, ""},
        {"certificate class with a key type",
         [](Template& t) { t.number(CKA_CLASS, CKO_CERTIFICATE).number(CKA_KEY_TYPE, CKK_RSA); }, ""},
        {"X.509 certificate type", [](Template& t) { t.number(CKA_CERTIFICATE_TYPE, CKC_X_509); }, "CU"},
        {"other certificate type", [](Template& t) { t.number(CKA_CERTIFICATE_TYPE, 1); }, ""},
        {"RSA key type", [](Template& t) { t.number(CKA_KEY_TYPE, CKK_RSA); }, "K"},
        {"other key type", [](Template& t) { t.number(CKA_KEY_TYPE, CKK_EC); }, ""},
        {"two classes: the first counts",
         [](Template& t) { t.number(CKA_CLASS, CKO_PRIVATE_KEY).number(CKA_CLASS, CKO_CERTIFICATE); }, "K"},
        {"label prefix of USERCERT", [](Template& t) { t.text(CKA_LABEL, "USER"); }, "U"},
        {"label USERKEY with its NUL", [](Template& t) { t.bytes(CKA_LABEL, withNul("USERKEY")); }, "K"},
        {"label CACERT with its NUL", [](Template& t) { t.bytes(CKA_LABEL, withNul("CACERT")); }, "C"},
        {"label USERCERT beside the key class",
         [](Template& t) { t.bytes(CKA_LABEL, withNul("USERCERT")).number(CKA_CLASS, CKO_PRIVATE_KEY); }, ""},
        {"empty label: the first object tried", [](Template& t) { t.empty(CKA_LABEL); }, "C"},
        {"unknown label", [](Template& t) { t.text(CKA_LABEL, "AUTHCERT"); }, ""},
        {"label longer than the field", [](Template& t) { t.bytes(CKA_LABEL, Bytes(17, 0)); }, ""},
        {"user certificate's ID", [&](Template& t) { t.bytes(CKA_ID, userId); }, "UK"},
        {"CA certificate's ID", [&](Template& t) { t.bytes(CKA_ID, caId); }, "C"},
        {"prefix of the user ID", [&](Template& t) { t.bytes(CKA_ID, head(userId, 4)); }, "UK"},
        {"empty ID", [](Template& t) { t.empty(CKA_ID); }, "C"},
        {"ID longer than 32 bytes", [&](Template& t) { t.bytes(CKA_ID, plus(userId, 0)); }, ""},
        {"unknown ID", [](Template& t) { t.bytes(CKA_ID, Bytes(32, 0x5A)); }, ""},
        {"ID without a value", [](Template& t) { t.empty(CKA_ID)[0].ulValueLen = 4; }, ""},
        {"user certificate's DER", [&](Template& t) { t.bytes(CKA_VALUE, userDer); }, "U"},
        {"CA certificate's DER", [&](Template& t) { t.bytes(CKA_VALUE, caDer); }, "C"},
        {"user DER with a byte more", [&](Template& t) { t.bytes(CKA_VALUE, plus(userDer, 0)); }, ""},
        {"prefix of a DER", [&](Template& t) { t.bytes(CKA_VALUE, head(userDer, 100)); }, ""},
        {"the key's modulus", [&](Template& t) { t.bytes(CKA_MODULUS, userModulus); }, "K"},
        {"prefix of the modulus", [&](Template& t) { t.bytes(CKA_MODULUS, head(userModulus, 16)); }, "K"},
        {"modulus of the CA", [&](Template& t) { t.bytes(CKA_MODULUS, caModulus); }, ""},
        {"modulus longer than 256 bytes", [&](Template& t) { t.bytes(CKA_MODULUS, plus(userModulus, 0)); }, ""},
        {"exponent 65537",
         [](Template& t) {
             // 65537 is 0x010001, written big-endian in its three minimal bytes, the form in which
             // the key holds its exponent.
             t.bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
         },
         "K"},
        {"exponent 3", [](Template& t) { t.bytes(CKA_PUBLIC_EXPONENT, {0x03}); }, ""},
        {"exponent longer than the key's",
         [](Template& t) {
             // The first three bytes agree with the key's exponent, but a criterion longer than
             // the stored value never matches, unlike a shorter one.
             t.bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01, 0x00});
         },
         ""},
        {"exponent with a certificate class",
         [](Template& t) { t.number(CKA_CLASS, CKO_CERTIFICATE).bytes(CKA_PUBLIC_EXPONENT, {0x01}); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Template criteria;
        c.criteria(criteria);
        // The matcher compares the order too, so a search that finds the right objects in another
        // order fails.
        EXPECT_THAT(search(criteria), ElementsAreArray(named(h, c.found)));
    }
    EXPECT_EQ(tokenHandles().userKey, h.userKey);  // the handles stay for the life of the context
}

TEST_F(ObjectSearchTest, ObjectIdIsTheCardLibrarysDigestIntoRoomFor32Bytes)
{
    using SetObjectID = int (*)(const uint8_t*, uint64_t, uint32_t, uint8_t*, uint64_t);
    // Looked up by name because it is no PKCS #11 entry point. The cast is unchecked: the alias
    // above must agree with the function's real signature, or the call itself is undefined.
    const auto setObjectID = reinterpret_cast<SetObjectID>(module.symbol("VESKSetObjectID"));
    ASSERT_NE(setObjectID, nullptr);
    const Bytes data = bytesOf("the bytes of a modulus");
    // The 0xEE filling makes any write visible, and 40 bytes leave 8 beyond the ID to show an
    // overrun.
    const Bytes untouched(40, 0xEE);
    Bytes id = untouched;
    // A buffer short of 32 bytes is never written, and the card library takes 32-bit lengths: a
    // longer length is refused, not cut down.
    EXPECT_EQ(setObjectID(data.data(), data.size(), 2, id.data(), 31), 0);
    // Cut to 32 bits, this length would be 3, which fits the 22 bytes of data and would produce an
    // ID without any error. A result of 0 therefore proves that the full length was checked.
    EXPECT_EQ(setObjectID(data.data(), (1ull << 32) + 3, 2, id.data(), 32), 0);
    EXPECT_EQ(id, untouched);

    EXPECT_EQ(setObjectID(data.data(), data.size(), 2, id.data(), id.size()), 1);
    EXPECT_EQ(head(id, 32), sha256(data));
    EXPECT_EQ(Bytes(id.begin() + 32, id.end()), Bytes(8, 0xEE));
}

TEST_F(ObjectSearchTest, FindObjectsHandsOutTheRestPieceByPiece)
{
    const TokenHandles h = tokenHandles();
    Template certificates;
    certificates.number(CKA_CLASS, CKO_CERTIFICATE).boolean(CKA_TOKEN, CK_TRUE);
    ASSERT_EQ(module->C_FindObjectsInit(session, certificates.data(), certificates.count()), CKR_OK);

    // 77 is a marker that no call here would return: it is still there after the refusals only if
    // none of them wrote the count.
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 77;
    // Refused calls hand out nothing and keep the next index.
    EXPECT_EQ(module->C_FindObjects(session, &handle, 0, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjects(session, nullptr, 1, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjects(session, &handle, 1, nullptr), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjects(session + 8, &handle, 1, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(count, 77u);

    // Two certificates match but one handle is asked for, so the next index moves to 1. The
    // following call has room for four and gets only the user certificate.
    EXPECT_EQ(module->C_FindObjects(session, &handle, 1, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(handle, h.caCert);
    // Zeroed so that the second entry can show that nothing is written beyond the returned count.
    CK_OBJECT_HANDLE rest[4] = {};
    EXPECT_EQ(module->C_FindObjects(session, rest, 4, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(rest[0], h.userCert);
    EXPECT_EQ(rest[1], 0u);
    EXPECT_EQ(module->C_FindObjects(session, rest, 4, &count), CKR_OK);  // nothing left is no error
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(ObjectSearchTest, OneSearchAtATimeAndItsRefusals)
{
    const TokenHandles h = tokenHandles();
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    Template certificates;
    certificates.number(CKA_CLASS, CKO_CERTIFICATE);

    ASSERT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_OK);
    // A second search is refused and leaves the first as it was.
    EXPECT_EQ(module->C_FindObjectsInit(session, certificates.data(), certificates.count()), CKR_FUNCTION_FAILED);
    CK_OBJECT_HANDLE found[4] = {};
    CK_ULONG count = 0;
    // Had the refused second init replaced the criteria or the results, certificates would come
    // back here and not the key.
    EXPECT_EQ(module->C_FindObjects(session, found, 4, &count), CKR_OK);
    EXPECT_THAT(std::vector<CK_OBJECT_HANDLE>(found, found + count), ElementsAre(h.userKey));
    EXPECT_EQ(module->C_FindObjectsFinal(session + 8), CKR_FUNCTION_FAILED);  // the search stays
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_FUNCTION_FAILED);  // no search
    EXPECT_EQ(module->C_FindObjects(session, found, 4, &count), CKR_FUNCTION_FAILED);

    // An empty template finds nothing: it is refused.
    EXPECT_EQ(module->C_FindObjectsInit(session, key.data(), 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjectsInit(session, nullptr, 1), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjectsInit(session + 8, key.data(), key.count()), CKR_FUNCTION_FAILED);
    // A full search succeeds straight after the refusals, so none of them left a search active.
    EXPECT_THAT(search(certificates), ElementsAre(h.caCert, h.userCert));

    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_FUNCTION_FAILED);
}

TEST_F(ObjectSearchTest, LogoutLeavesTheSearchActiveUntilItsFinal)
{
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    ASSERT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_OK);
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_FUNCTION_FAILED);  // needs the login
    ASSERT_EQ(login(), CKR_OK);
    // What stands in the way is the old search and not the login: the search at the end succeeds
    // with the same template once the final has ended the old one.
    EXPECT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_FUNCTION_FAILED);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
    EXPECT_EQ(search(key).size(), 1u);
}

TEST_F(ObjectSearchTest, LastCloseEndsTheSearch)
{
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    ASSERT_EQ(module->C_FindObjectsInit(session, key.data(), key.count()), CKR_OK);
    ASSERT_EQ(module->C_CloseSession(session), CKR_OK);
    // The new handle goes into the fixture's session member, which the bench calls that follow
    // work with.
    ASSERT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(login(), CKR_OK);
    // Unlike a logout, closing the last session drops the search, so there is nothing left to end.
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_FUNCTION_FAILED);
    EXPECT_EQ(search(key).size(), 1u);
}

TEST_F(ObjectSearchTest, EverySearchReplacesTheRecordsAndReleasesTheEarlierOnes)
{
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    // The first search creates the records, so the baseline is taken after it. If a search failed
    // to release the earlier ones, the count would grow with each of the three rounds.
    search(key);
    const size_t afterOne = registeredBlocks();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(search(key).size(), 1u);
    EXPECT_EQ(registeredBlocks(), afterOne);
    // Reading the exponent after the replacements shows that the key's current record was not
    // released along with the old ones.
    EXPECT_EQ(keyExponent(), (Bytes{0x01, 0x00, 0x01}));
}

TEST_F(ObjectSearchTest, FinaliseWithoutLogoutReleasesTheRecordsAndTheSearch)
{
    // The fixture starts with a loaded module, so it is finalised first to count the blocks that
    // remain when nothing is loaded.
    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    const size_t unloaded = registeredBlocks();
    ASSERT_EQ(module->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(module->C_OpenSession(0, 0, nullptr, nullptr, &session), CKR_OK);
    ASSERT_EQ(login(), CKR_OK);
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    // openSearch leaves the search active, and neither a final, a logout nor a close follows.
    // C_Finalize has to release everything alone.
    ASSERT_EQ(openSearch(key).size(), 1u);  // certificate records and the key's exponent bytes exist now
    ASSERT_EQ(module->C_Finalize(nullptr), CKR_OK);
    // The registry holds the certificate buffers; the sanitizer build reports the exponent bytes.
    EXPECT_EQ(registeredBlocks(), unloaded);
}

TEST_F(ObjectSearchTest, UnreadableCertificateIsStillFoundWithItsEmptyRecord)
{
    // Takes away the file of the CA certificate only. The user certificate must still be read in
    // full, so one failed read may not end the search.
    useCard({{"file.0002", "absent"}});
    const TokenHandles h = tokenHandles();
    Template certificates;
    certificates.number(CKA_CLASS, CKO_CERTIFICATE).boolean(CKA_TOKEN, CK_TRUE);
    EXPECT_THAT(search(certificates), ElementsAre(h.caCert, h.userCert));

    // A fresh session's record: no DER, the empty label with its NUL, a zero ID.
    EXPECT_THAT(attribute(h.caCert, CKA_VALUE), IsEmpty());
    EXPECT_EQ(attribute(h.caCert, CKA_LABEL), Bytes{0});
    EXPECT_EQ(attribute(h.caCert, CKA_ID), Bytes(32, 0));
    EXPECT_EQ(attribute(h.userCert, CKA_VALUE), fixtureBytes("sig-user.der"));
    // An object without its certificate can be found by class but not by name: its label is empty,
    // so a criterion of six letters does not match.
    Template caLabel;
    caLabel.text(CKA_LABEL, "CACERT");
    EXPECT_THAT(search(caLabel), IsEmpty());
}

TEST_F(ObjectSearchTest, EverySearchReadsTheCardAgain)
{
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    search(key);
    // Drops the commands of the login and of the first search. If the second search reused the
    // earlier records, the counts below would be 0.
    bench::clearApduLog();
    search(key);
    const std::vector<std::string> log = bench::apduLog();
    // The CA certificate, the user certificate and, for the key, the user certificate again: each
    // read begins at offset 0 with Le 255 (the login probes read one byte).
    EXPECT_EQ(std::count(log.begin(), log.end(), "00 A4 02 0C 02 00 02"), 1);
    // The whole command string is compared, so reads from offset 0 with another length do not
    // count. The total is one read for the CA certificate plus two for the user certificate.
    EXPECT_EQ(std::count(log.begin(), log.end(), "00 B0 00 00 FF"), 3);
}

TEST_F(ObjectSearchTest, SearchDuringADigestLosesTheDigestUnlessItWasCached)
{
    CK_MECHANISM sha256Mechanism{CKM_SHA256, nullptr, 0};
    Bytes abc = bytesOf("abc");
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);

    // The IDs take the card library's one digest context.
    ASSERT_EQ(module->C_DigestInit(session, &sha256Mechanism), CKR_OK);
    ASSERT_EQ(module->C_DigestUpdate(session, abc.data(), abc.size()), CKR_OK);
    // The search computes its IDs in the same context and the running digest is lost. Update and
    // final must then refuse, as continuing would give a value over the wrong data.
    search(key);
    EXPECT_EQ(module->C_DigestUpdate(session, abc.data(), abc.size()), CKR_FUNCTION_FAILED);
    Bytes digest(32);
    CK_ULONG length = digest.size();
    EXPECT_EQ(module->C_DigestFinal(session, digest.data(), &length), CKR_FUNCTION_FAILED);
    ASSERT_EQ(module->C_DigestInit(session, &sha256Mechanism), CKR_OK);  // a new digest works
    ASSERT_EQ(module->C_DigestUpdate(session, abc.data(), abc.size()), CKR_OK);

    // A size query before the search had computed and cached the value.
    length = 0;
    // The query returns the size 32 and keeps the finished value outside the shared context, so
    // the search that follows cannot disturb it. The returned length then serves as the room for
    // the real final.
    ASSERT_EQ(module->C_DigestFinal(session, nullptr, &length), CKR_OK);
    search(key);
    ASSERT_EQ(module->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    EXPECT_EQ(digest, sha256(abc));
}

}  // namespace
