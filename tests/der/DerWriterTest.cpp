/*
 * Checks the writers byte for byte. Expected elements are spelled as hex text or built by the
 * helpers of the test header, and each writer result lands in a Written, which frees it at the end
 * of its scope. The integer results are also read back with parseInteger, so writer and reader
 * must agree. One test pins what a refused call leaves behind, and the last one chains header,
 * integer, concat and sequence into an RSA public key that must equal OpenSSL's own encoding.
 */
#include "DerWriter.h"
#include "DerReader.h"
#include "DerTestBytes.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace dertest;

namespace {

// Takes over a buffer a writer handed out.
struct Written {
    // Freed with std::free, so the writers have to allocate with malloc. A null pointer is fine
    // here, as free ignores it.
    uint8_t* bytes = nullptr;
    // A marker instead of zero, so that a writer which refuses can be shown not to have touched
    // the length.
    uint32_t length = 0xDEADBEEF;
    ~Written() { std::free(bytes); }
    // Reads length only when there is a buffer. After a refusal the marker is still in length and
    // must not be used as a size.
    Bytes get() const { return bytes ? Bytes(bytes, bytes + length) : Bytes{}; }
};

// The rows sit on both sides of each step in size: 127 still fits the single short octet, while
// 128 needs 81 80, one octet for the count and one for the value. The same happens at 255/256 and
// 65535/65536.
TEST(DerWriter, LengthOctets)
{
    const struct {
        uint32_t length;
        const char* octets;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "81 80"},
        {255, "81 FF"},
        {256, "82 01 00"},
        {65535, "82 FF FF"},
        {65536, "83 01 00 00"},
        {16777216, "84 01 00 00 00"},
        {0xFFFFFFFF, "84 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Five octets hold the longest form, 84 followed by four value octets. The EE filler makes
        // an octet that was counted but not written show up as a mismatch.
        uint8_t octets[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        uint32_t count = 0;
        DEREncodeLength(octets, &count, c.length);
        EXPECT_EQ(Bytes(octets, octets + count), hex(c.octets));
    }
}

// DER integers are signed, so a value whose top bit is set gets a leading 00. 127 is 7F, but 128
// is 00 80, and 0x80000000 takes five content octets.
TEST(DerWriter, IntegerIsMinimalAndPositive)
{
    const struct {
        uint32_t value;
        const char* element;
    } cases[] = {
        {0, "02 01 00"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {256, "02 02 01 00"},
        {65537, "02 03 01 00 01"},
        {0x7FFFFFFF, "02 04 7F FF FF FF"},
        {0x80000000, "02 05 00 80 00 00 00"},
        {4294967295, "02 05 00 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Written out;
        DEREncodeInteger(&out.bytes, &out.length, c.value);
        ASSERT_NE(out.bytes, nullptr);
        EXPECT_EQ(out.get(), hex(c.element));

        // The element is read back from a block of exactly its size, and nothing may remain
        // afterwards, so the length written matches the content too.
        Input input(out.get());
        DerCursor cursor = input.cursor();
        uint32_t back = 0;
        EXPECT_TRUE(parseInteger(&cursor, &back));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(cursor.remaining, 0u);
    }
}

TEST(DerWriter, HeaderWritesIdentifierLengthAndContent)
{
    // The identifier is class << 6, plus 0x20 when constructed, plus the tag. For class 2,
    // constructed, tag 1 that is 80 + 20 + 01 = A1; for class 3, primitive, tag 30 it is C0 + 1E =
    // DE.
    const Bytes content = hex("00 C0");
    const struct {
        uint32_t derClass;
        int primitive;
        uint32_t tag;
        const char* element;
    } cases[] = {
        {0, 1, 2, "02 02 00 C0"},
        {2, 0, 1, "A1 02 00 C0"},
        {3, 1, 30, "DE 02 00 C0"},
        {1, 0, 16, "70 02 00 C0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Written out;
        DEREncodeHeader(&out.bytes, &out.length, c.derClass, c.primitive, c.tag, content.data(), 2);
        EXPECT_EQ(out.get(), hex(c.element));
        EXPECT_EQ(out.length, 4u);
    }

    Written empty;
    // Null content is accepted when its length is zero, which gives the two octets of an ASN.1
    // NULL.
    DEREncodeHeader(&empty.bytes, &empty.length, 0, 1, 5, nullptr, 0);
    EXPECT_EQ(empty.get(), hex("05 00"));
}

TEST(DerWriter, SequenceAndConcat)
{
    // 200 is above 127 and so needs the long form 81 C8. The total is 1 + 2 + 200 = 203.
    Bytes content(200);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    Written sequence;
    DEREncodeSequence(&sequence.bytes, &sequence.length, content.data(), 200);
    ASSERT_EQ(sequence.length, 203u);
    EXPECT_EQ(sequence.get(), join({hex("30 81 C8"), content}));

    const Bytes first = hex("01 02 03"), second = hex("04 05 06 07");
    Written joined;
    DERConcat(&joined.bytes, &joined.length, first.data(), 3, second.data(), 4);
    EXPECT_EQ(joined.length, 7u);
    EXPECT_EQ(joined.get(), hex("01 02 03 04 05 06 07"));

    Written nothing;
    DERConcat(&nothing.bytes, &nothing.length, nullptr, 0, nullptr, 0);
    // An empty result still hands out a buffer, so a caller can tell it from a refusal, which
    // leaves null.
    EXPECT_NE(nothing.bytes, nullptr);
    EXPECT_EQ(nothing.length, 0u);
}

// No buffer is handed out, and the out length stays as it was, when the result has no place, when
// its size passes 32 bits, or when the input makes no element.
TEST(DerWriter, RefusedResultsLeaveTheLength)
{
    const uint8_t some[4] = {1, 2, 3, 4};
    uint32_t length = 77;
    DEREncodeHeader(nullptr, &length, 0, 1, 4, some, 4);
    DEREncodeInteger(nullptr, &length, 5);
    DEREncodeSequence(nullptr, &length, some, 4);
    DERConcat(nullptr, &length, some, 4, some, 4);
    DEREncodeLength(nullptr, &length, 5);
    EXPECT_EQ(length, 77u);

    // The sizes are refused before any content byte is read.
    const struct {
        // The size rows overflow in different ways: 0xFFFFFFFB content octets fit 32 bits until
        // the six header octets are added, and 0xFFFFFFFF + 1 would wrap to 0 in the concat. Tag
        // 31 is refused because that value announces a multi-octet tag.
        const char* name;
        void (*write)(Written&, const uint8_t*);
    } cases[] = {
        {"HeaderPast32Bits",
         [](Written& w, const uint8_t* p) { DEREncodeHeader(&w.bytes, &w.length, 0, 1, 4, p, 0xFFFFFFFB); }},
        {"SequencePast32Bits",
         [](Written& w, const uint8_t* p) { DEREncodeSequence(&w.bytes, &w.length, p, 0xFFFFFFFF); }},
        {"ConcatPast32Bits", [](Written& w, const uint8_t* p) { DERConcat(&w.bytes, &w.length, p, 0xFFFFFFFF, p, 1); }},
        {"ContentMissing",
         [](Written& w, const uint8_t*) { DEREncodeHeader(&w.bytes, &w.length, 0, 1, 4, nullptr, 3); }},
        {"ClassOutOfRange", [](Written& w, const uint8_t* p) { DEREncodeHeader(&w.bytes, &w.length, 4, 1, 4, p, 1); }},
        {"Tag31", [](Written& w, const uint8_t* p) { DEREncodeHeader(&w.bytes, &w.length, 0, 1, 31, p, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Written out;
        // Starts from a non-null pointer to prove that a refusal sets it to null. The block is
        // remembered in before, since the writer drops the pointer without freeing it.
        out.bytes = reinterpret_cast<uint8_t*>(std::malloc(1));
        uint8_t* before = out.bytes;
        c.write(out, some);
        EXPECT_EQ(out.bytes, nullptr);
        EXPECT_EQ(out.length, 0xDEADBEEFu);
        std::free(before);
    }
}

// The verification key as the card library builds it: SEQUENCE { INTEGER (00 + modulus),
// INTEGER exponent }, compared with OpenSSL's encoding of the same key.
TEST(DerWriter, RsaPublicKeyMatchesOpenssl)
{
    std::ifstream in(std::string(DER_CORPUS_DIR) + "/user.der", std::ios::binary);
    const Bytes der{std::istreambuf_iterator<char>(in), {}};
    const uint8_t* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    EVP_PKEY* key = X509_get0_pubkey(x509);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "n", &n), 1);
    // One extra zero octet in front keeps the modulus positive, as its top bit is set.
    // DEREncodeHeader writes content as given and adds no such octet itself.
    Bytes modulus(1 + BN_num_bytes(n));
    BN_bn2bin(n, modulus.data() + 1);
    BN_free(n);

    Written modulusInteger, exponentInteger, both, sequence;
    DEREncodeHeader(&modulusInteger.bytes, &modulusInteger.length, 0, 1, 2, modulus.data(),
                    static_cast<uint32_t>(modulus.size()));
    DEREncodeInteger(&exponentInteger.bytes, &exponentInteger.length, 65537);
    DERConcat(&both.bytes, &both.length, modulusInteger.bytes, modulusInteger.length, exponentInteger.bytes,
              exponentInteger.length);
    DEREncodeSequence(&sequence.bytes, &sequence.length, both.bytes, both.length);
    ASSERT_NE(sequence.bytes, nullptr);
    // The modulus integer takes 4 + 257 octets and the exponent 5, together 266 = 0x10A. With the
    // four header octets of the sequence that makes 270.
    EXPECT_EQ(sequence.length, 270u);
    EXPECT_EQ(Bytes(sequence.bytes, sequence.bytes + 9), hex("30 82 01 0A 02 82 01 01 00"));

    unsigned char* expected = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, which is why it goes back
    // through OPENSSL_free.
    const int expectedLength = i2d_PublicKey(key, &expected);
    ASSERT_GT(expectedLength, 0);
    EXPECT_EQ(sequence.get(), Bytes(expected, expected + expectedLength));
    OPENSSL_free(expected);
    X509_free(x509);
}

}  // namespace
