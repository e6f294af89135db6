// The certificate step without a card: the fixture certificates parsed by the host crypto service
// into the field dictionary, and the certificate properties and public key built from it, each
// compared with what OpenSSL reads from the same bytes.
#include "CheckedStorage.h"
#include "CryptoTestSupport.h"
#include "DerReader.h"
#include "TestCrypto.h"
#include "VESKCertificates.h"
#include "VESKUtil.h"
#include "ValueHelpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

using Call = TestCrypto::Call;

// The failure tests look for exactly this value in error.detail, which shows that an injected
// status is passed on and not replaced by another code.
constexpr plat::OSStatus kRefused = static_cast<plat::OSStatus>(0x80011234);

// The two objects of the certificate step, released at the end of the scope.
struct Parsed {
    // Also runs after a failed parse, where the tests expect the pointers to be null, so release
    // is then handed null.
    ~Parsed()
    {
        plat::release(certData);
        plat::release(fields);
    }
    plat::Value* certData = nullptr;
    plat::Value* fields = nullptr;
};

// The two out-pointers go straight through, so a test can check what a failed parse leaves in
// them. Use a fresh Parsed for each call, so that null after a failure means something.
bool parse(VESKHandle* h, const Bytes& der, Parsed& out)
{
    return VESKParseCertificate(h, der.data(), der.size(), &out.certData, &out.fields);
}

// A missing entry and an entry without bytes both give empty Bytes, so a comparison with expected
// bytes fails as a normal mismatch instead of reading through null.
Bytes field(const plat::Value* fields, const char* key)
{
    const plat::Value* value = fields->get(key);
    return value == nullptr ? Bytes{} : value->bytes();
}

// A copy of the fields with one entry replaced (or removed, for no bytes).
plat::Value* fieldsWith(const plat::Value* base, const char* key, const Bytes* bytes)
{
    // The caller owns the new dictionary; the tests put it into a ValueHolder at once. The base
    // stays unchanged, so one parsed certificate can serve many cases.
    plat::Value* copy = plat::makeDictionary();
    for (const auto& [name, value] : base->entries()) {
        // The old entry is left out in either case and the new one is added after the loop, so
        // removal and replacement take the same path.
        if (name == key)
            continue;
        plat::ValueHolder k(plat::makeString(name, plat::TextEncoding::UTF8));
        copy->set(k.get(), value);
    }
    if (bytes != nullptr) {
        plat::ValueHolder k(plat::makeString(key, plat::TextEncoding::UTF8));
        // PlatCountedData holds a pointer to mutable bytes, hence the const_cast; the bytes serve
        // as input here.
        const PlatCountedData counted{bytes->size(), const_cast<uint8_t*>(bytes->data())};
        CFDictionarySetCssmData(copy, k.get(), &counted);
    }
    return copy;
}

// Builds the key as a DER SEQUENCE of two INTEGERs. The contents go in as given: a caller who
// wants a positive number whose top bit is set must pass the leading 00 itself, and one who wants
// an unusable key can pass odd contents.
Bytes rsaPublicKey(const Bytes& modulusContent, const Bytes& exponentContent)
{
    auto integer = [](const Bytes& content) {
        Bytes out{0x02};
        // Below 128 octets the length is a single octet. From there on it is 82 and two octets:
        // 257 octets of modulus, the 00 included, give 02 82 01 01.
        if (content.size() < 128) {
            out.push_back(static_cast<uint8_t>(content.size()));
        } else {
            out.push_back(0x82);
            out.push_back(static_cast<uint8_t>(content.size() >> 8));
            out.push_back(static_cast<uint8_t>(content.size()));
        }
        return concat(out, content);
    };
    const Bytes both = concat(integer(modulusContent), integer(exponentContent));
    // The outer length takes the two-octet form whatever the size. For a 256-octet modulus with
    // its 00 and the exponent 01 00 01 it is 261 + 5 = 266, so the key starts with 30 82 01 0A.
    return concat({0x30, 0x82, static_cast<uint8_t>(both.size() >> 8), static_cast<uint8_t>(both.size())}, both);
}

// Copies the range so that it can be compared with Bytes. Null is acceptable only together with
// length 0.
Bytes bytesAt(const uint8_t* data, uint64_t length)
{
    return Bytes(data, data + length);
}

// Frees the record's buffers and checks that each one was registered.
class PropertiesRecord {
public:
    // The record must be zero before it is filled: a fill can stop half-way, and the destructor
    // then frees whatever the members hold, so an unset member has to be null.
    PropertiesRecord() { memset(&record, 0, sizeof record); }
    ~PropertiesRecord() { VESKFreeCertificateProperties(&record); }
    VESKCertificateProperties record;
};

// The parameter is the name of a fixture file; each test instance parses that certificate afresh.
class FixtureCertificateTest : public ::testing::TestWithParam<const char*> {};

// Follows one certificate through all three steps: bytes to fields, fields to the property record,
// and fields to the public key. A mismatch in the first group therefore explains later ones.
TEST_P(FixtureCertificateTest, EveryPropertyMatchesWhatOpenSslReads)
{
    const Bytes der = fixtureBytes(GetParam());
    const CertificateParts expected = certificateParts(der);
    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), der, parsed));

    // The four fields.
    const plat::Value* fields = parsed.fields;
    EXPECT_EQ(fields->count(), 4u);
    // The field holds only the content octets, so the tag and the one-octet length are cut from
    // the expected INTEGER: 02 03 01 02 03 becomes 01 02 03.
    EXPECT_EQ(field(fields, "serialNumber"), Bytes(expected.serialDer.begin() + 2, expected.serialDer.end()));
    EXPECT_EQ(field(fields, "subject"), expected.subjectDer);
    EXPECT_EQ(field(fields, "issuer"), expected.issuerDer);
    // The field keeps the DER form of the key, with the 00 before the modulus that marks it as
    // positive. The exponent 01 00 01 is 65537.
    EXPECT_EQ(field(fields, "subjectPublicKey"), rsaPublicKey(concat({0x00}, expected.modulus), {0x01, 0x00, 0x01}));
    EXPECT_EQ(parsed.certData->bytes(), der);

    // The fifteen members.
    PropertiesRecord cert;
    ASSERT_TRUE(VESKFillCertificateProperties(h.get(), parsed.certData, fields, &cert.record));
    const VESKCertificateProperties& p = cert.record;
    EXPECT_EQ(bytesAt(p.certDer, p.certDerLen), der);
    EXPECT_EQ(p.publicExponent, bigEndianNumber(expected.exponent));
    EXPECT_EQ(bytesAt(p.modulus, p.modulusLen), expected.modulus);
    // The DER modulus has 257 octets; the leading 00 is not counted and not copied into the
    // record.
    EXPECT_EQ(p.modulusLen, 256u);
    EXPECT_STREQ(p.issuerString, expected.issuerText.c_str());
    EXPECT_EQ(bytesAt(p.issuerDer, p.issuerDerLen), expected.issuerDer);
    // The text is taken by its length and not as a C string, so a wrong serialStringLen shows up
    // as well.
    EXPECT_EQ(std::string(p.serialString, p.serialStringLen), std::to_string(foldedSerial(expected.serialDer)));
    EXPECT_EQ(bytesAt(p.serialDer, p.serialDerLen), expected.serialDer);
    EXPECT_STREQ(p.subjectString, expected.subjectText.c_str());
    EXPECT_EQ(bytesAt(p.subjectDer, p.subjectDerLen), expected.subjectDer);
    // Each of the eight buffers has to be known to the checked storage, because that is what the
    // free function goes by when it releases the record.
    for (const void* buffer : {static_cast<const void*>(p.certDer), static_cast<const void*>(p.modulus),
                               static_cast<const void*>(p.issuerString), static_cast<const void*>(p.issuerDer),
                               static_cast<const void*>(p.serialString), static_cast<const void*>(p.serialDer),
                               static_cast<const void*>(p.subjectString), static_cast<const void*>(p.subjectDer)})
        EXPECT_TRUE(CheckedStorageIsValid(buffer));

    // The public key into a caller's buffer.
    uint8_t modulus[VESK_MODULUS_BUFFER_SIZE] = {};
    // The modulus goes into memory that the caller provides through the record, and the call sets
    // the length and the exponent beside it.
    VESKPublicKey key{0, 0, modulus};
    ASSERT_TRUE(VESKFillPublicKey(h.get(), fields, &key));
    EXPECT_EQ(bytesAt(modulus, key.modulusLen), expected.modulus);
    EXPECT_EQ(key.exponent, bigEndianNumber(expected.exponent));
    // No step on the way may leave an error behind in the handle, even one that returned success.
    EXPECT_EQ(h->error.kind, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureCertificateTest,
                         ::testing::Values("sig-user.der", "auth-user.der", "ca.der", "nonascii.der"),
                         [](const auto& info) {
                             // Test names may not contain a hyphen or a dot, so sig-user.der
                             // becomes siguser. The loop ends only at a dot, so every fixture name
                             // in the list needs one, and the letters before it must keep the
                             // names distinct.
                             std::string name;
                             for (const char* c = info.param; *c != '.'; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// The DER bytes are written the way hex() prints them, in capitals with a space between octets.
struct SerialCase {
    const char* fixture;
    const char* serialDer;
    const char* serialString;
};

TEST(CertificatePropertiesTest, SerialNumbersAndNamesInTheirTextForms)
{
    // Literal texts check the folding without the help of foldedSerial. 01 02 03 is 65536 + 512 +
    // 3 = 66051. Of 00 80 00 00 01 the last four octets count, 80 00 00 01, which as a signed
    // 32-bit number is -2147483647.
    const SerialCase cases[] = {
        {"sig-user.der", "02 03 01 02 03", "66051"},
        {"auth-user.der", "02 05 00 80 00 00 01", "-2147483647"},
    };
    for (const SerialCase& c : cases) {
        TestHandle h;
        Parsed parsed;
        ASSERT_TRUE(parse(h.get(), fixtureBytes(c.fixture), parsed));
        PropertiesRecord cert;
        ASSERT_TRUE(VESKFillCertificateProperties(h.get(), parsed.certData, parsed.fields, &cert.record));
        EXPECT_EQ(hex(bytesAt(cert.record.serialDer, cert.record.serialDerLen)), c.serialDer);
        EXPECT_EQ(std::string(cert.record.serialString, cert.record.serialStringLen), c.serialString);
        // The length does not include a terminating zero.
        EXPECT_EQ(cert.record.serialStringLen, strlen(c.serialString));
    }

    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), fixtureBytes("nonascii.der"), parsed));
    PropertiesRecord cert;
    ASSERT_TRUE(VESKFillCertificateProperties(h.get(), parsed.certData, parsed.fields, &cert.record));
    // The name is spelled as UTF-8 bytes, so it does not depend on the encoding of the source. A
    // hex escape swallows every hex digit after it, so a letter from a to f directly behind one
    // would need a split literal.
    const char* name = "OU=\xC5\x9Cigno \xF0\x9D\x84\x9E \xCE\xA9,OU=\xE8\xA8\xBC\xE6\x98\x8E\xE6\x9B\xB8 "
                       "\xE8\xA9\xA6\xE9\xA8\x93,O=T\xC3\xABst \xC3\x9Cn\xC3\xAFon \xC3\x98st,C=XZ";
    EXPECT_STREQ(cert.record.subjectString, name);
    EXPECT_STREQ(cert.record.issuerString, name);  // self-signed

    // A self-signed certificate cannot show whether subject and issuer were swapped; this one has
    // two different names.
    TestHandle user;
    Parsed userParsed;
    ASSERT_TRUE(parse(user.get(), fixtureBytes("sig-user.der"), userParsed));
    PropertiesRecord userCert;
    ASSERT_TRUE(VESKFillCertificateProperties(user.get(), userParsed.certData, userParsed.fields, &userCert.record));
    EXPECT_STREQ(userCert.record.subjectString, "OU=Test Holder 0001,OU=Signature,O=Tessaly Test Authority,C=XZ");
    EXPECT_STREQ(userCert.record.issuerString, "OU=Test CA,OU=Card Bench,O=Tessaly Test Authority,C=XZ");
}

// Spoils one field at a time and reads from the record how far the fill came. The flags fix the
// order: the serial is done before the names, the names before the key, and the modulus before the
// exponent.
TEST(CertificatePropertiesTest, UnusableFieldsAreParseFailuresAndEarlierMembersStay)
{
    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), fixtureBytes("sig-user.der"), parsed));
    const plat::Value* base = parsed.fields;
    const Bytes modulus(256, 0xC3);
    // The whole number is 4294967296 and not zero, but only the folded value counts, and that is
    // 0.
    const Bytes zeroSerial{0x01, 0x00, 0x00, 0x00, 0x00};  // its last four octets are zero
    // 128 is the first length that no longer fits the one-octet form of a DER length.
    const Bytes longSerial(128, 0x01);
    // A well-formed element with the tag of an OCTET STRING where a Name needs a SEQUENCE.
    const Bytes notAName{0x04, 0x02, 0x41, 0x42};
    // Cuts the subject at an element boundary and wraps it again with a matching length, so the
    // DER stays well formed and only the number of RDNs is wrong.
    const Bytes threeRdns = [&] {
        // The first three RDNs of the subject only.
        Bytes subject = field(base, "subject");
        DerCursor cursor{subject.data(), static_cast<uint32_t>(subject.size())};
        const uint8_t* content = nullptr;
        uint32_t length = 0;
        parseSequence(&cursor, &content, &length);
        DerCursor rdns{content, length};
        const uint8_t* start = content;
        // Each call moves the cursor past one RDN. Its content is not needed, hence the null
        // out-pointers.
        for (int i = 0; i < 3; ++i)
            parseSet(&rdns, nullptr, nullptr);
        const Bytes inner(start, rdns.next);
        // The single length octet is enough only while the three RDNs take fewer than 128 bytes.
        return concat({0x30, static_cast<uint8_t>(inner.size())}, inner);
    }();
    // The modulus is usable here and the exponent folds to 0, so this is the one case that fails
    // with the modulus already in the record.
    const Bytes exponentZero = rsaPublicKey(concat({0x00}, modulus), {0x01, 0x00, 0x00, 0x00, 0x00});
    const Bytes onlyZeroOctet = rsaPublicKey({0x00}, {0x03});
    const Bytes notASequence{0x04, 0x03, 0x01, 0x02, 0x03};
    // The SEQUENCE holds five octets: the INTEGER 02 00 without content, then 02 01 03.
    const Bytes emptyModulus = concat({0x30, 0x05, 0x02, 0x00}, {0x02, 0x01, 0x03});

    // A null bytes pointer removes the entry named by key; otherwise the entry is replaced.
    struct Case {
        const char* what;
        const char* key;
        const Bytes* bytes;
        bool serialDerSet;  // reached before the failure
        bool modulusSet;
    } cases[] = {
        {"no serial", "serialNumber", nullptr, false, false},
        {"serial folds to 0", "serialNumber", &zeroSerial, true, false},
        {"serial of 128 octets", "serialNumber", &longSerial, false, false},
        {"no issuer", "issuer", nullptr, true, false},
        {"issuer not a Name", "issuer", &notAName, true, false},
        {"subject of three RDNs", "subject", &threeRdns, true, false},
        {"no key", "subjectPublicKey", nullptr, true, false},
        {"key not a SEQUENCE", "subjectPublicKey", &notASequence, true, false},
        {"modulus of no octets", "subjectPublicKey", &emptyModulus, true, false},
        {"modulus of only its zero octet", "subjectPublicKey", &onlyZeroOctet, true, false},
        {"exponent folds to 0", "subjectPublicKey", &exponentZero, true, true},
    };
    for (const Case& c : cases) {
        plat::ValueHolder fields(fieldsWith(base, c.key, c.bytes));
        PropertiesRecord cert;
        EXPECT_FALSE(VESKFillCertificateProperties(h.get(), parsed.certData, fields.get(), &cert.record)) << c.what;
        EXPECT_EQ(h->error.kind, 19u) << c.what;
        EXPECT_EQ(h->error.detail, 0) << c.what;
        // The copy of the certificate is made before any field is looked at, so it is there in
        // every case.
        EXPECT_NE(cert.record.certDer, nullptr) << c.what;
        EXPECT_EQ(cert.record.serialDer != nullptr, c.serialDerSet) << c.what;
        EXPECT_EQ(cert.record.modulus != nullptr, c.modulusSet) << c.what;
        // Cleared so that the next case cannot pass on the kind this one left.
        h->error = {0, 0};
    }
}

TEST(CertificatePropertiesTest, ModulusWithItsTopBitClearKeepsEveryOctet)
{
    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), fixtureBytes("sig-user.der"), parsed));
    // 7E has a clear top bit, so DER needs no 00 in front. Dropping the first octet without
    // looking at it would leave 127 of the 128.
    const Bytes modulus(128, 0x7E);
    const Bytes key = rsaPublicKey(modulus, {0x03});
    plat::ValueHolder fields(fieldsWith(parsed.fields, "subjectPublicKey", &key));
    PropertiesRecord cert;
    ASSERT_TRUE(VESKFillCertificateProperties(h.get(), parsed.certData, fields.get(), &cert.record));
    EXPECT_EQ(bytesAt(cert.record.modulus, cert.record.modulusLen), modulus);
    EXPECT_EQ(cert.record.publicExponent, 3u);
}

TEST(PublicKeyTest, NothingIsWrittenBeyondTheCallersBuffer)
{
    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), fixtureBytes("sig-user.der"), parsed));
    // 256 octets fill the buffer exactly and 257 is the first length too many, so an error by one
    // shows.
    struct Case {
        size_t modulusOctets;  // after the 00
        bool fits;
    } cases[] = {{256, true}, {257, false}, {300, false}};
    for (const Case& c : cases) {
        const Bytes key = rsaPublicKey(concat({0x00}, Bytes(c.modulusOctets, 0xD7)), {0x01, 0x00, 0x01});
        plat::ValueHolder fields(fieldsWith(parsed.fields, "subjectPublicKey", &key));
        // The 64 extra bytes behind the buffer act as a guard: one that is no longer EE reveals a
        // write past the end.
        Bytes area(VESK_MODULUS_BUFFER_SIZE + 64, 0xEE);
        // The sevens are markers: a member that still reads 7 was not written.
        VESKPublicKey pub{7, 7, area.data()};
        EXPECT_EQ(VESKFillPublicKey(h.get(), fields.get(), &pub), c.fits) << c.modulusOctets;
        EXPECT_EQ(Bytes(area.begin() + VESK_MODULUS_BUFFER_SIZE, area.end()), Bytes(64, 0xEE)) << c.modulusOctets;
        if (c.fits) {
            EXPECT_EQ(pub.modulusLen, 256u);
            EXPECT_EQ(pub.exponent, 65537u);
        } else {
            // A modulus that is too long is refused before anything is stored, neither a shortened
            // copy nor its length.
            EXPECT_EQ(h->error.kind, 11u);
            EXPECT_EQ(pub.modulusLen, 7u);
            EXPECT_EQ(area[0], 0xEE);
        }
    }

    // An exponent that folds to 0 fails after the modulus was written.
    const Bytes key = rsaPublicKey(concat({0x00}, Bytes(256, 0xD7)), {0x00});
    plat::ValueHolder fields(fieldsWith(parsed.fields, "subjectPublicKey", &key));
    Bytes area(VESK_MODULUS_BUFFER_SIZE, 0xEE);
    // The length starts at 0 and the exponent at 7, so the checks below can tell the member that
    // was written from the one that was not. After a failure the record is therefore only partly
    // filled.
    VESKPublicKey pub{0, 7, area.data()};
    EXPECT_FALSE(VESKFillPublicKey(h.get(), fields.get(), &pub));
    EXPECT_EQ(h->error.kind, 19u);
    EXPECT_EQ(pub.modulusLen, 256u);
    EXPECT_EQ(area, Bytes(256, 0xD7));
    EXPECT_EQ(pub.exponent, 7u);
}

TEST(CertificateParseTest, BytesThatAreNoCertificateAreKind19WithTheStatus)
{
    const Bytes user = fixtureBytes("sig-user.der");
    const Bytes der4100 = fixtureBytes("der-4100.bin");
    // The cuts are not checked against the file sizes: der-4100.bin must have at least 3900 bytes
    // and sig-user.der at least 600.
    const Bytes inputs[] = {
        fixtureBytes("der-300.bin"),
        Bytes(der4100.begin(), der4100.begin() + 3900),  // what the 3900-byte cap leaves
        Bytes(user.begin(), user.begin() + 600),
    };
    for (const Bytes& der : inputs) {
        TestHandle h;
        Parsed parsed;
        EXPECT_FALSE(parse(h.get(), der, parsed));
        EXPECT_EQ(h->error.kind, 19u);
        EXPECT_EQ(h->error.detail, plat::kCryptoInvalidCertificate);
        EXPECT_EQ(parsed.fields, nullptr);
    }
}

TEST(CertificateParseTest, PlatformFailuresAreKind19WithTheStatus)
{
    ScopedTestCrypto crypto;
    const Bytes der = fixtureBytes("sig-user.der");
    for (Call call : {Call::CertificateCreate, Call::GetClHandle, Call::GetField}) {
        // An injected failure is used up by one call, so each round gets past the step that failed
        // in the round before.
        crypto->fail(call, kRefused);
        TestHandle h;
        Parsed parsed;
        EXPECT_FALSE(parse(h.get(), der, parsed));
        EXPECT_EQ(h->error.kind, 19u);
        EXPECT_EQ(h->error.detail, kRefused);
        // A failure at GetField comes after the certificate was created, and even then no object
        // may reach the caller.
        EXPECT_EQ(parsed.certData, nullptr);
    }
    // A query that cannot be ended is only traced.
    crypto->fail(Call::AbortQuery, kRefused);
    TestHandle h;
    Parsed parsed;
    EXPECT_TRUE(parse(h.get(), der, parsed));
    // Five is one refused call in the third round plus one for each of the four fields now; the
    // first two rounds stop before any field is read. The refused call opened no query, which
    // leaves four to end.
    EXPECT_EQ(crypto->calls(Call::GetField), 5);
    EXPECT_EQ(crypto->calls(Call::AbortQuery), 4);
}

TEST(CertificatePropertiesTest, FreeReleasesTheRegisteredBuffersOnly)
{
    // A record of zeros and a null record both have to be accepted, so a caller can free without
    // knowing whether a fill ever took place.
    VESKCertificateProperties empty;
    memset(&empty, 0, sizeof empty);
    VESKFreeCertificateProperties(&empty);
    VESKFreeCertificateProperties(nullptr);

    TestHandle h;
    Parsed parsed;
    ASSERT_TRUE(parse(h.get(), fixtureBytes("ca.der"), parsed));
    // A plain record and not a PropertiesRecord, because the test frees it by hand and looks at it
    // afterwards.
    VESKCertificateProperties cert;
    memset(&cert, 0, sizeof cert);
    ASSERT_TRUE(VESKFillCertificateProperties(h.get(), parsed.certData, parsed.fields, &cert));
    const void* certDer = cert.certDer;
    VESKFreeCertificateProperties(&cert);
    EXPECT_FALSE(CheckedStorageIsValid(certDer));
    EXPECT_EQ(cert.certDer, certDer);  // members are left as they are
    // The members still hold the old addresses after the free, so they must be zeroed before the
    // record is freed or filled again.
    memset(&cert, 0, sizeof cert);
    VESKFreeCertificateProperties(&cert);
}

}  // namespace
