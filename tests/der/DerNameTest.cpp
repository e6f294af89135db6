/*
 * Checks the reading of Names against two references: expected texts written by hand for DER built
 * in memory, and OpenSSL's own answers for certificates on disk. The builders nest from the inside
 * out, attribute into rdn into name, and a few then shrink one length octet so that an inner
 * element overruns its parent. The table tests look at the cursor as well as the text, because a
 * failed read has to leave it where it stood. Texts handed out by the readers go into a
 * ValueHolder, which must happen after the call has filled the pointer.
 */
#include "DerReader.h"
#include "DerTestBytes.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

using namespace dertest;

namespace {

// Content octets of the attribute types, without tag and length. The first octet packs two arcs as
// 40 * 2 + 5 = 85 = 0x55, so 55 04 06 is 2.5.4.6.
const Bytes kC = hex("55 04 06");
const Bytes kO = hex("55 04 0A");
const Bytes kOU = hex("55 04 0B");
const Bytes kCN = hex("55 04 03");
const Bytes kL = hex("55 04 07");
// Serves as the type without a short name: the expected text shows it dotted, as 2.5.4.5.
const Bytes kSerialNumber = hex("55 04 05");

// The DER tags of PrintableString and UTF8String.
constexpr uint8_t kPrintable = 0x13;
constexpr uint8_t kUtf8 = 0x0C;

// A SEQUENCE of the type's OID and the value, in that order.
Bytes attribute(const Bytes& type, uint8_t valueTag, const Bytes& value)
{
    return tlv(0x30, join({tlv(0x06, type), tlv(valueTag, value)}));
}

// The value goes in unchecked, so a case can put octets under a tag that does not permit them.
Bytes rdn(const Bytes& type, uint8_t valueTag, const std::string& value)
{
    return tlv(0x31, attribute(type, valueTag, text(value)));
}

// The RDNs are encoded in the order given; the expected texts list them the other way round.
Bytes name(std::initializer_list<Bytes> rdns)
{
    return tlv(0x30, join(rdns));
}

// Namespace-scope objects of one file are initialised in the order they are defined, so these must
// stay below the type constants they use and above the case table that uses them.
const Bytes kCountry = rdn(kC, kPrintable, "EE");
const Bytes kOrg = rdn(kO, kUtf8, "Org");
const Bytes kUnitOne = rdn(kOU, kUtf8, "Unit One");
// C3 95 is one two-octet UTF-8 character. The hex escape stops at the u only because u is no hex
// digit; a letter from a to f there would be taken into it.
const Bytes kUnitTwo = rdn(kOU, kUtf8, "\xC3\x95unapuu");

// The Name's own length octet (short form) made one smaller: its last byte stays in the buffer but
// lies outside the Name's content.
Bytes cutNameContent(Bytes n)
{
    // Index 1 is the whole length only while the content is shorter than 128 octets. The Name it
    // is used on has 13 + 14 + 19 + 19 = 65, which becomes 64.
    n[1] -= 1;
    return n;
}

// An RDN whose SET claims one octet less than its SEQUENCE needs.
Bytes rdnWithShortSet()
{
    Bytes r = kUnitOne;
    // The SET's length goes from 17 to 16, while the SEQUENCE inside still takes 2 + 15 = 17
    // octets.
    r[1] -= 1;
    return r;
}

// An RDN whose SEQUENCE ends one octet before its value does.
Bytes rdnWithShortSequence()
{
    Bytes r = kUnitOne;
    // Index 3 is the SEQUENCE's length, after the SET's two header octets and the SEQUENCE tag. It
    // goes from 15 to 14, while type and value take 5 + 10.
    r[3] -= 1;
    return r;
}

// The text is compared only when ok is true; failing rows leave it empty.
struct NameCase {
    const char* name;
    Bytes input;
    bool ok;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.name;
}

// Exactly four RDNs are read: three are too few, and a fifth is not looked at even when its value
// is bad UTF-8. In RdnLengthWraps the 6 header octets plus 0xFFFFFFFE come to 4 in 32 bits, which
// would seem to fit the 8 octets left, so a check by plain addition would let it through.
const NameCase kNameCases[] = {
    {"CountryOrgTwoUnits", name({kCountry, kOrg, kUnitOne, kUnitTwo}), true,
     "OU=\xC3\x95unapuu,OU=Unit One,O=Org,C=EE"},
    {"CommonNameAndLocality", name({kCountry, rdn(kL, kUtf8, "Tartu"), kOrg, rdn(kCN, kUtf8, "Mari")}), true,
     "CN=Mari,O=Org,L=Tartu,C=EE"},
    {"FifthRdnNotRead", name({kCountry, kOrg, kUnitOne, kUnitTwo, rdn(kCN, kUtf8, "\xFF")}), true,
     "OU=\xC3\x95unapuu,OU=Unit One,O=Org,C=EE"},
    {"UnknownTypeWrittenDotted", name({kCountry, kOrg, kUnitOne, rdn(kSerialNumber, kUtf8, "PNOEE-1")}), true,
     "2.5.4.5=PNOEE-1,OU=Unit One,O=Org,C=EE"},
    {"SecondValueOfSetSkipped",
     name({kCountry, kOrg,
           tlv(0x31, join({attribute(kOU, kUtf8, text("First")), attribute(kCN, kUtf8, text("Second"))})), kUnitTwo}),
     true, "OU=\xC3\x95unapuu,OU=First,O=Org,C=EE"},

    {"ThreeRdns", name({kCountry, kOrg, kUnitOne}), false, ""},
    {"FirstValueNotAscii", name({rdn(kC, kPrintable, "\xC3\x84"), kOrg, kUnitOne, kUnitTwo}), false, ""},
    {"LaterValueNotUtf8", name({kCountry, kOrg, rdn(kOU, kUtf8, "\xC3"), kUnitTwo}), false, ""},
    // 2^32 + 3 folded in 32 bits would read as the common name.
    {"TypeBeyond32Bits", name({kCountry, kOrg, kUnitOne, rdn(hex("55 04 90 80 80 80 03"), kUtf8, "x")}), false, ""},
    {"LastRdnOverrunsName", cutNameContent(name({kCountry, kOrg, kUnitOne, kUnitTwo})), false, ""},
    {"SequenceOverrunsSet", name({kCountry, kOrg, rdnWithShortSet(), kUnitTwo}), false, ""},
    {"ValueOverrunsSequence", name({kCountry, kOrg, rdnWithShortSequence(), kUnitTwo}), false, ""},
    {"RdnLengthWraps", name({kCountry, kOrg, kUnitOne, join({hex("31 84 FF FF FF FE"), hex("30 00")})}), false, ""},
    // Two octets short: the byte the test puts after every input cannot complete it.
    {"NameTruncated",
     [] {
         // The length octet still says 65, but 63 content octets remain, or 64 with the appended
         // one.
         Bytes n = name({kCountry, kOrg, kUnitOne, kUnitTwo});
         n.resize(n.size() - 2);
         return n;
     }(),
     false, ""},
    {"EmptySetInPlaceOfRdn", name({kCountry, kOrg, kUnitOne, hex("31 00")}), false, ""},
};

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, TextOfFourRdnsLastFirst)
{
    const NameCase& c = GetParam();
    // Trailing bytes after the Name belong to the caller and stay unread.
    Bytes bytes = c.input;
    // A lone identifier octet is no complete element, so an attempt to read on past the Name would
    // fail.
    bytes.push_back(0x30);
    Input input(bytes);
    DerCursor cursor = input.cursor();
    // A non-null start value that is never dereferenced; it shows whether a failing read really
    // writes null.
    plat::Value* result = reinterpret_cast<plat::Value*>(&cursor);

    // Must stay an ASSERT ahead of the holder: on an unexpected outcome the test returns before
    // the holder takes a pointer that may still be the start value.
    ASSERT_EQ(parseIssuerOrSubject(&cursor, &result), c.ok);
    plat::ValueHolder held(result);
    if (!c.ok) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(cursor.next, input.data());
        EXPECT_EQ(cursor.remaining, input.size());
        return;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->text(), c.text);
    // The cursor has to stop at the end of the Name, not at the end of the buffer.
    EXPECT_EQ(cursor.next, input.data() + c.input.size());
    EXPECT_EQ(cursor.remaining, 1u);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Der, NameTable, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DerName, ComponentReadersUseTheTableGiven)
{
    // The one row renames a type the module table writes as OU, so the output shows which table
    // was used.
    const DerShortName rows[] = {{"2.5.4.11", "unit"}};
    const DerShortNameTable custom{rows, 1};
    // With a null table the type is written dotted and the read still succeeds. In the row whose
    // type is not an OID, the single octet 80 has its continuation bit set, so the number never
    // ends.
    const struct {
        const char* name;
        const DerShortNameTable* table;
        bool (*read)(DerCursor*, const DerShortNameTable*, plat::Value**);
        Bytes input;
        bool ok;
        std::string text;
    } cases[] = {
        {"Module table", &derShortNames, parseDNComponentUTF8, kUnitOne, true, "OU=Unit One"},
        {"Own table", &custom, parseDNComponentUTF8, kUnitOne, true, "unit=Unit One"},
        {"No table", nullptr, parseDNComponentUTF8, kUnitOne, true, "2.5.4.11=Unit One"},
        {"Printable", &derShortNames, parseDNComponentPrintable, kCountry, true, "C=EE"},
        {"Printable refuses UTF-8", &derShortNames, parseDNComponentPrintable, kUnitTwo, false, ""},
        {"Type not an OID", &derShortNames, parseDNComponentUTF8,
         tlv(0x31, tlv(0x30, join({hex("06 01 80"), tlv(kUtf8, text("x"))}))), false, ""},
        {"Value missing", &derShortNames, parseDNComponentUTF8, tlv(0x31, tlv(0x30, tlv(0x06, kOU))), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A second RDN follows each input, so a reader that takes more than one is noticed by the
        // cursor check.
        Bytes bytes = join({c.input, kOrg});
        Input input(bytes);
        DerCursor cursor = input.cursor();
        plat::Value* result = nullptr;
        ASSERT_EQ(c.read(&cursor, c.table, &result), c.ok);
        plat::ValueHolder held(result);
        if (c.ok) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->text(), c.text);
            EXPECT_EQ(cursor.next, input.data() + c.input.size());
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(cursor.next, input.data());
        }
    }
}

// A null output drops the text, but the Name must still be consumed whole.
TEST(DerName, TextIsOptional)
{
    Input input(name({kCountry, kOrg, kUnitOne, kUnitTwo}));
    DerCursor cursor = input.cursor();
    EXPECT_TRUE(parseIssuerOrSubject(&cursor, nullptr));
    EXPECT_EQ(cursor.remaining, 0u);
}

// A certificate made with openssl, walked as the certificate reader does, its Names checked against
// OpenSSL's own reversed RFC 2253 text and its key against OpenSSL's.
class RealCertificate : public testing::TestWithParam<const char*> {};

// A file that cannot be opened gives an empty result instead of an error, so the caller has to
// check for that.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string opensslName(const X509_NAME* n)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The flags ask for the last RDN first, short type names and UTF-8. No escaping flag is set,
    // so special characters come out as they are.
    X509_NAME_print_ex(bio, n, 0, XN_FLAG_SEP_COMMA_PLUS | XN_FLAG_DN_REV | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO and has no terminating zero, so it is copied by size before the
    // BIO is freed.
    std::string out(data, static_cast<size_t>(size));
    BIO_free(bio);
    return out;
}

TEST_P(RealCertificate, NamesSerialAndKeyAgreeWithOpenssl)
{
    const Bytes der = readFile(std::string(DER_CORPUS_DIR) + "/" + GetParam());
    ASSERT_FALSE(der.empty());
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const uint8_t* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);

    Input input(der);
    DerCursor cursor = input.cursor();
    const uint8_t* content;
    uint32_t length;
    ASSERT_TRUE(parseSequence(&cursor, &content, &length));
    EXPECT_EQ(cursor.remaining, 0u);
    // The output variables are reused at each level, so the child cursor has to be built before
    // the next read overwrites them.
    DerCursor certificate{content, length};
    ASSERT_TRUE(parseSequence(&certificate, &content, &length));
    DerCursor tbs{content, length};

    uint32_t derClass, tag, serial;
    int primitive;
    // The version sits in a context-specific element with tag 0. Only its header is checked; the
    // read steps over the content.
    ASSERT_TRUE(parseHeader(&tbs, &derClass, &primitive, &tag, nullptr, nullptr));
    EXPECT_EQ(derClass, 2u);
    EXPECT_EQ(tag, 0u);
    ASSERT_TRUE(parseInteger(&tbs, &serial));
    // parseInteger keeps only the last four octets, so this comparison needs certificates with
    // serials below 2^32.
    EXPECT_EQ(serial, ASN1_INTEGER_get(X509_get0_serialNumber(x509)));
    // Steps over the signature algorithm, which stands between serial and issuer.
    ASSERT_TRUE(parseSequence(&tbs, nullptr, nullptr));

    plat::Value* issuer = nullptr;
    ASSERT_TRUE(parseIssuerOrSubject(&tbs, &issuer));
    plat::ValueHolder issuerHeld(issuer);
    EXPECT_EQ(issuer->text(), opensslName(X509_get_issuer_name(x509)));

    ASSERT_TRUE(parseSequence(&tbs, &content, &length));
    DerCursor validity{content, length};
    plat::Value* notBefore = nullptr;
    ASSERT_TRUE(parseUTCTime(&validity, &notBefore));
    plat::ValueHolder notBeforeHeld(notBefore);
    // Six pairs of digits from year to second and a Z make 13 characters.
    EXPECT_EQ(notBefore->text().size(), 13u);

    plat::Value* subject = nullptr;
    ASSERT_TRUE(parseIssuerOrSubject(&tbs, &subject));
    plat::ValueHolder subjectHeld(subject);
    EXPECT_EQ(subject->text(), opensslName(X509_get_subject_name(x509)));

    ASSERT_TRUE(parseSequence(&tbs, &content, &length));
    DerCursor keyInfo{content, length};
    ASSERT_TRUE(parseSequence(&keyInfo, &content, &length));
    DerCursor algorithm{content, length};
    plat::Value* algorithmOid = nullptr;
    ASSERT_TRUE(parseOid(&algorithm, &algorithmOid));
    plat::ValueHolder algorithmHeld(algorithmOid);
    // The OID of an RSA key; the steps below rely on the RSA layout of modulus followed by
    // exponent.
    EXPECT_EQ(algorithmOid->text(), "1.2.840.113549.1.1.1");
    ASSERT_TRUE(parseBitString(&keyInfo, &content, &length));
    // Rules out an empty key, and keeps length - 1 below from wrapping.
    ASSERT_GT(length, 1u);
    // The first content octet of a BIT STRING counts its unused bits and is not part of the key.
    DerCursor key{content + 1, length - 1};
    ASSERT_TRUE(parseSequence(&key, &content, &length));
    DerCursor rsa{content, length};
    const uint8_t* modulus;
    uint32_t modulusLength, exponent;
    // The modulus is read through its header because parseInteger would fold it to 32 bits.
    ASSERT_TRUE(parseHeader(&rsa, nullptr, nullptr, nullptr, &modulus, &modulusLength));
    ASSERT_TRUE(parseInteger(&rsa, &exponent));
    EXPECT_EQ(exponent, 65537u);
    EXPECT_EQ(rsa.remaining, 0u);

    EVP_PKEY* publicKey = X509_get0_pubkey(x509);
    // Null makes OpenSSL allocate the number, which the test then has to free. The key itself is
    // borrowed from the certificate and goes with it.
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(publicKey, "n", &n), 1);
    Bytes expected(BN_num_bytes(n));
    BN_bn2bin(n, expected.data());
    BN_free(n);
    // DER integers are signed, so a modulus with its top bit set gets a leading 00: 256 octets
    // become 257. BN_bn2bin writes the number without it.
    ASSERT_EQ(modulusLength, expected.size() + 1);
    EXPECT_EQ(modulus[0], 0x00);
    EXPECT_EQ(Bytes(modulus + 1, modulus + modulusLength), expected);
    X509_free(x509);
}

// The extension is cut off because a dot is not allowed in a test name: ca.der becomes ca.
INSTANTIATE_TEST_SUITE_P(Der, RealCertificate, testing::Values("ca.der", "user.der"), [](const auto& info) {
    std::string n = info.param;
    return n.substr(0, n.find('.'));
});

}  // namespace
