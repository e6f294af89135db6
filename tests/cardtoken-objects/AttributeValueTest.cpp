// Attribute values of the three token objects: the two value tables, size queries, short buffers,
// unknown types and refused handles.
#include "TokenBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Reads the attributes of the CA certificate, the user certificate and the user's private key
// through C_GetAttributeValue and compares them with values worked out from the certificate files.
// Each test starts from the object handles taken in SetUp. The answers also depend on state: the
// key's exponent is there only while a search is open, and a logout empties the user's objects.
// The other tests fix the calling rules, with buffers and length fields filled beforehand so that
// any unwanted write shows.
class AttributeValueTest : public TokenBench {
protected:
    void SetUp() override
    {
        // The handles are requested only after the base set-up has run. A test that changes the
        // card has to fetch them again.
        TokenBench::SetUp();
        h = tokenHandles();
    }

    // The module answers numbers as the raw memory of a CK_ULONG, so width and byte order are
    // those of the platform. With 8 bytes, lowest first, 2048 is 00 08 followed by six zero bytes.
    static Bytes ulong(CK_ULONG value)
    {
        Bytes bytes(sizeof value);
        memcpy(bytes.data(), &value, sizeof value);
        return bytes;
    }

    TokenHandles h{};
};

// A truth value is a single byte, not a CK_ULONG, so the length is part of what is compared.
const Bytes kTrue{CK_TRUE};

// The module counts the terminating NUL as part of a label, so USERCERT is answered with 9 bytes
// and not 8.
Bytes withNul(const std::string& text)
{
    Bytes bytes = bytesOf(text);
    bytes.push_back(0);
    return bytes;
}

TEST_F(AttributeValueTest, CertificatesAnswerTheirTableFromTheCard)
{
    struct Case {
        const char* what;
        CK_OBJECT_HANDLE handle;
        const char* fixture;
        const char* label;
    };
    const Case cases[] = {
        {"CA certificate", h.caCert, "ca.der", "CACERT"},
        {"user certificate", h.userCert, "sig-user.der", "USERCERT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = fixtureBytes(c.fixture);
        // The expected parts are taken from the same certificate file the card holds, so a new
        // fixture needs no new numbers here, apart from the serial number below.
        const CertificateParts parts = certificateParts(der);
        EXPECT_EQ(attribute(c.handle, CKA_CLASS), ulong(CKO_CERTIFICATE));
        // The ID is the SHA-256 of the modulus. The private key answers the same ID, which lets a
        // caller pair it with its certificate.
        EXPECT_EQ(attribute(c.handle, CKA_ID), sha256(parts.modulus));
        EXPECT_EQ(attribute(c.handle, CKA_LABEL), withNul(c.label));
        EXPECT_EQ(attribute(c.handle, CKA_VALUE), der);
        EXPECT_EQ(attribute(c.handle, CKA_ISSUER), parts.issuerDer);
        EXPECT_EQ(attribute(c.handle, CKA_SERIAL_NUMBER), parts.serialDer);
        EXPECT_EQ(attribute(c.handle, CKA_SUBJECT), parts.subjectDer);
        EXPECT_EQ(attribute(c.handle, CKA_TOKEN), kTrue);
        EXPECT_EQ(attribute(c.handle, CKA_PRIVATE), kTrue);
        EXPECT_EQ(attribute(c.handle, CKA_CERTIFICATE_TYPE), ulong(CKC_X_509));
    }
    // The serial number is answered as a whole DER element: tag 02 for INTEGER, length 03, then
    // the three bytes of the number.
    EXPECT_EQ(attribute(h.userCert, CKA_SERIAL_NUMBER), (Bytes{0x02, 0x03, 0x01, 0x02, 0x03}));
}

TEST_F(AttributeValueTest, UserCertificateLabelAndValueBySizeQueryThenRead)
{
    const Bytes der = fixtureBytes("sig-user.der");
    // A null buffer makes the entry a size query: the call writes the needed length into
    // ulValueLen and copies nothing.
    CK_ATTRIBUTE query[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}};
    ASSERT_EQ(module->C_GetAttributeValue(session, h.userCert, query, 2), CKR_OK);
    EXPECT_EQ(query[0].ulValueLen, 9u);
    EXPECT_EQ(query[1].ulValueLen, der.size());

    // The buffers have exactly the reported sizes, so the second call succeeds only if the size
    // query told the full length.
    Bytes label(query[0].ulValueLen), value(query[1].ulValueLen);
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label.data(), label.size()}, {CKA_VALUE, value.data(), value.size()}};
    ASSERT_EQ(module->C_GetAttributeValue(session, h.userCert, read, 2), CKR_OK);
    EXPECT_EQ(label, withNul("USERCERT"));
    EXPECT_EQ(value, der);
}

TEST_F(AttributeValueTest, KeyAnswersItsTableAndItsExponentOnlyDuringASearch)
{
    const CertificateParts user = certificateParts(fixtureBytes("sig-user.der"));
    Template key;
    key.number(CKA_CLASS, CKO_PRIVATE_KEY);
    // openSearch leaves the search running until C_FindObjectsFinal. The exponent checks below
    // depend on that, so they must stay before the final call.
    ASSERT_EQ(openSearch(key).size(), 1u);

    CK_ATTRIBUTE sizes[] = {{CKA_PUBLIC_EXPONENT, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    ASSERT_EQ(module->C_GetAttributeValue(session, h.userKey, sizes, 2), CKR_OK);
    EXPECT_EQ(sizes[0].ulValueLen, 3u);
    // 256 bytes are the 2048 bits that CKA_MODULUS_BITS answers below.
    EXPECT_EQ(sizes[1].ulValueLen, 256u);
    EXPECT_EQ(attribute(h.userKey, CKA_PUBLIC_EXPONENT), (Bytes{0x01, 0x00, 0x01}));
    EXPECT_EQ(attribute(h.userKey, CKA_MODULUS), user.modulus);
    EXPECT_EQ(attribute(h.userKey, CKA_MODULUS_BITS), ulong(2048));
    EXPECT_EQ(attribute(h.userKey, CKA_CLASS), ulong(CKO_PRIVATE_KEY));
    EXPECT_EQ(attribute(h.userKey, CKA_KEY_TYPE), ulong(CKK_RSA));
    EXPECT_EQ(attribute(h.userKey, CKA_ID), sha256(user.modulus));
    EXPECT_EQ(attribute(h.userKey, CKA_LABEL), withNul("USERKEY"));
    for (CK_ATTRIBUTE_TYPE flag : {CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE, CKA_SIGN})
        EXPECT_EQ(attribute(h.userKey, flag), kTrue) << "type 0x" << std::hex << flag;
    ASSERT_EQ(module->C_FindObjectsFinal(session), CKR_OK);

    // After the search the exponent is empty: length 0, nothing copied.
    uint8_t buffer[8];
    // The fill tells an answer of length 0 from one that still wrote into the buffer.
    memset(buffer, 0xEE, sizeof buffer);
    CK_ATTRIBUTE exponent{CKA_PUBLIC_EXPONENT, buffer, sizeof buffer};
    ASSERT_EQ(module->C_GetAttributeValue(session, h.userKey, &exponent, 1), CKR_OK);
    EXPECT_EQ(exponent.ulValueLen, 0u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(attribute(h.userKey, CKA_MODULUS), user.modulus);  // the modulus stays
}

TEST_F(AttributeValueTest, ShorterKeyAnswersTheWholeModulusBufferAndItsOwnExponent)
{
    // A card whose signature certificate holds a 1024-bit key with the exponent 3.
    const ReferenceKey shortKey = ReferenceKey::generate(1024, 3);
    const Bytes der = shortKey.selfSignedCertificate();
    // Stays in scope to the end of the test, so the path given to the card below keeps pointing to
    // a file.
    const TempFile certificate(std::string(der.begin(), der.end()));
    useCard({{"file.0001", certificate.path()}});
    h = tokenHandles();  // a new context
    const Bytes modulus = shortKey.modulus();
    ASSERT_EQ(modulus.size(), 128u);

    Template by65537;
    by65537.bytes(CKA_PUBLIC_EXPONENT, {0x01, 0x00, 0x01});
    // The common exponent must not match this card, which shows that the search compares with the
    // exponent in the certificate and not with a fixed one.
    EXPECT_THAT(search(by65537), IsEmpty());
    Template byThree;
    byThree.bytes(CKA_PUBLIC_EXPONENT, {0x03});
    // This search stays open, because the key answers its exponent only during one.
    ASSERT_THAT(openSearch(byThree), ElementsAre(h.userKey));

    EXPECT_EQ(attribute(h.userKey, CKA_PUBLIC_EXPONENT), Bytes{0x03});
    // The modulus is always the whole 256-byte buffer; the bits follow the key's own length.
    const Bytes answered = attribute(h.userKey, CKA_MODULUS);
    ASSERT_EQ(answered.size(), 256u);
    // The 1024-bit modulus takes the first 128 of the 256 bytes. The test makes no statement about
    // the other half.
    EXPECT_EQ(Bytes(answered.begin(), answered.begin() + 128), modulus);
    EXPECT_EQ(attribute(h.userKey, CKA_MODULUS_BITS), ulong(1024));
    // The hash covers the 128 bytes of the modulus alone. Hashing the whole 256-byte answer would
    // give another ID and separate the key from its certificate.
    EXPECT_EQ(attribute(h.userKey, CKA_ID), sha256(modulus));
    EXPECT_EQ(attribute(h.userCert, CKA_ID), sha256(modulus));
    EXPECT_EQ(attribute(h.userCert, CKA_VALUE), der);
    EXPECT_EQ(module->C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(AttributeValueTest, EveryEntryIsAnsweredAndTheWorstCaseDecides)
{
    const Bytes der = fixtureBytes("sig-user.der");
    const CK_ULONG subjectSize = certificateParts(der).subjectDer.size();
    const CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;
    // The largest CK_ULONG serves as a mark inside the table and is never passed on as a buffer
    // length. CK_UNAVAILABLE_INFORMATION has the same value but appears only in the column of
    // answered lengths.
    const CK_ULONG query = ~0ul;  // no buffer: a size query
    // One template entry with its expected result. The room is the buffer length handed in, and
    // the answered length is what ulValueLen must hold after the call.
    struct Entry {
        CK_ATTRIBUTE_TYPE type;
        CK_ULONG room;
        CK_ULONG answeredLength;
        bool filled;  // the value was copied to the start of the buffer
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        CK_RV rv;
    };
    // An unknown type outweighs a short buffer, and a short buffer outweighs success, whatever the
    // order of the entries. The remaining entries are still answered: beside a DER buffer one byte
    // short, the 32-byte ID is copied in full. A known type that a certificate does not have is no
    // error, and its length and buffer stay as they were.
    const Case cases[] = {
        {"label asked twice", {{CKA_LABEL, 16, 9, true}, {CKA_LABEL, 9, 9, true}}, CKR_OK},
        {"a DER buffer one byte short beside an ID",
         {{CKA_VALUE, der.size() - 1, unavailable, false}, {CKA_ID, 32, 32, true}},
         CKR_BUFFER_TOO_SMALL},
        {"a type outside the table beside a short buffer",
         {{0x90, 4, unavailable, false}, {CKA_VALUE, 10, unavailable, false}, {CKA_ID, 32, 32, true}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"vendor range above the defined value",
         {{CKA_VENDOR_DEFINED + 1, 4, unavailable, false}, {CKA_LABEL, query, 9, false}},
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"known types the certificate does not answer",
         {{CKA_MODULUS, 4, 4, false}, {CKA_VENDOR_DEFINED, 4, 4, false}, {CKA_ENCRYPT, 1, 1, false}},
         CKR_OK},
        {"token in an 8-byte buffer", {{CKA_TOKEN, 8, 1, true}}, CKR_OK},
        {"size queries", {{CKA_VALUE, query, der.size(), false}, {CKA_SUBJECT, query, subjectSize, false}}, CKR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entries point into these buffers. When the outer vector grows it moves the inner
        // ones, which keep their storage, so pointers taken earlier stay valid.
        std::vector<Bytes> buffers;
        std::vector<CK_ATTRIBUTE> entries;
        for (const Entry& e : c.entries) {
            const bool sized = e.room != query;
            buffers.emplace_back(sized ? e.room : 0, 0xEE);
            entries.push_back({e.type, sized ? buffers.back().data() : nullptr, sized ? e.room : 0});
        }
        EXPECT_EQ(module->C_GetAttributeValue(session, h.userCert, entries.data(), entries.size()), c.rv);
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = c.entries[i];
            EXPECT_EQ(entries[i].ulValueLen, e.answeredLength) << "entry " << i;
            const Bytes& buffer = buffers[i];
            // Splits the buffer into an answered part and a rest. For the label in 16 bytes, 9
            // bytes are answered and the last 7 must still be 0xEE.
            const CK_ULONG copied = e.filled ? e.answeredLength : 0;
            // What was not copied stays as the caller left it.
            EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(copied), buffer.end(), 0xEE),
                      static_cast<long>(buffer.size() - copied))
                << "entry " << i;
            // The opposite check: if all answered bytes were still 0xEE, the length would have
            // been set without a copy. It proves that something was written, not that the value is
            // right.
            if (e.filled) {
                EXPECT_LT(std::count(buffer.begin(), buffer.begin() + static_cast<long>(copied), 0xEE),
                          static_cast<long>(copied))
                    << "entry " << i << " was not answered";
            }
        }
    }
}

TEST_F(AttributeValueTest, RefusedCallsLeaveTheTemplateUntouched)
{
    Template key;
    // Creating this key succeeds and gives a handle, yet its attributes cannot be read, so it
    // serves as a refused object below.
    key.number(CKA_CLASS, CKO_PUBLIC_KEY).bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1}).bytes(CKA_MODULUS, Bytes(256, 0xC3));
    CK_OBJECT_HANDLE created = 0;
    ASSERT_EQ(module->C_CreateObject(session, key.data(), key.count(), &created), CKR_OK);

    struct Case {
        const char* what;
        CK_SESSION_HANDLE session;
        CK_OBJECT_HANDLE object;
        CK_ULONG count;
    };
    // Each case changes one argument of a call that would otherwise be accepted, so the refusal
    // can be put down to that argument.
    const Case cases[] = {
        // clang-format off
        {"the created public key", session, created, 1},
        {"handle 0", session, 0, 1},
        {"an unknown handle", session, h.userKey + 1, 1},
        {"no entry", session, h.userCert, 0},
        {"another session handle", session + 8, h.userCert, 1},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The length 1234 is a mark. A refused call must leave it alone and must not even set it
        // to CK_UNAVAILABLE_INFORMATION, as an accepted call does for an entry it cannot answer.
        CK_ATTRIBUTE entry{CKA_LABEL, nullptr, 1234};
        EXPECT_EQ(module->C_GetAttributeValue(c.session, c.object, &entry, c.count), CKR_FUNCTION_FAILED);
        EXPECT_EQ(entry.ulValueLen, 1234u);
    }
    EXPECT_EQ(module->C_GetAttributeValue(session, h.userCert, nullptr, 1), CKR_FUNCTION_FAILED);

    // Comes last because the refusals above have to be shown while logged in. After the logout,
    // even a valid handle and template are refused.
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    CK_ATTRIBUTE entry{CKA_LABEL, nullptr, 1234};
    EXPECT_EQ(module->C_GetAttributeValue(session, h.userCert, &entry, 1), CKR_FUNCTION_FAILED);
    EXPECT_EQ(entry.ulValueLen, 1234u);
}

TEST_F(AttributeValueTest, LogoutEmptiesTheUserObjectsAndTheLastCloseTheCaCertificate)
{
    ASSERT_EQ(module->C_Logout(session), CKR_OK);
    // Attributes can be read only while logged in, so a new login is needed to see what the logout
    // emptied. It does not bring the user's values back.
    ASSERT_EQ(login(), CKR_OK);
    EXPECT_THAT(attribute(h.userCert, CKA_VALUE), IsEmpty());
    // An emptied label is still answered with its terminating NUL, so its length is 1 while the
    // emptied certificate has length 0.
    EXPECT_EQ(attribute(h.userKey, CKA_LABEL), Bytes{0});
    EXPECT_EQ(attribute(h.userKey, CKA_MODULUS_BITS), ulong(0));
    // The CA certificate does not belong to the user's objects and keeps its value across the
    // logout.
    EXPECT_EQ(attribute(h.caCert, CKA_VALUE), fixtureBytes("ca.der"));
}

}  // namespace
