// libFuzzer target: the readers and the Name text on any input, with the invariants every reader
// promises. A broken invariant traps, so that the run reports it as a finding.
#include "DerReader.h"
#include "DerWriter.h"
#include "ValueHelpers.h"

#include <cstdlib>
#include <cstring>

namespace {

// The check is compiled into every build, unlike assert, which disappears when NDEBUG is defined.
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Compares position and count, not the bytes, so a cursor over an equal copy elsewhere in memory
// counts as different.
bool same(const DerCursor& a, const DerCursor& b)
{
    return a.next == b.next && a.remaining == b.remaining;
}

// A read either moves the cursor forward inside its bytes, or leaves it as it was.
void checkMove(const DerCursor& before, const DerCursor& after, bool ok)
{
    if (!ok) {
        require(same(before, after));
        return;
    }
    // Strictly greater: a successful read takes at least a header. The loop in walk relies on this
    // to end.
    require(after.next > before.next);
    require(after.remaining < before.remaining);
    // Both fields must move by the same amount, so that next + remaining keeps naming the same
    // end. Reading 5 of 8 bytes moves next by 5 and takes remaining from 8 to 3.
    require(after.next - before.next == static_cast<ptrdiff_t>(before.remaining - after.remaining));
}

void checkContent(const DerCursor& before, const DerCursor& after, bool ok, const uint8_t* content, uint32_t length)
{
    checkMove(before, after, ok);
    if (!ok) {
        require(content == nullptr && length == 0);
        return;
    }
    // Content starts after one identifier octet and at least one length octet.
    require(content >= before.next + 2);
    // Also holds for empty content, where content already equals the new position.
    require(content + length == after.next);
}

void checkText(const DerCursor& before, const DerCursor& after, bool ok, plat::Value* text)
{
    checkMove(before, after, ok);
    // An empty string is still an object, so null stands for failure alone.
    require(ok == (text != nullptr));
    if (text) {
        require(text->kind() == plat::Value::Kind::String);
        require(plat::isWellFormedUtf8(text->text()));
    }
    plat::release(text);
}

// Every reader at one position, each on its own copy of the cursor.
void tryReaders(const DerCursor& at)
{
    using ContentReader = bool (*)(DerCursor*, const uint8_t**, uint32_t*);
    for (ContentReader read : {parseBitString, parseOctetString, parseSequence, parseSet, parsePrivate}) {
        DerCursor c = at;
        // Both outputs start at values a failed read may not leave behind, so a reader that
        // forgets to clear them is caught.
        const uint8_t* content = at.next;
        uint32_t length = 1;
        const bool ok = read(&c, &content, &length);
        checkContent(at, c, ok, content, length);
    }
    using TextReader = bool (*)(DerCursor*, plat::Value**);
    for (TextReader read : {parseOid, parseUTF8String, parsePrintableString, parseUTCTime}) {
        DerCursor c = at;
        plat::Value* text = nullptr;
        const bool ok = read(&c, &text);
        checkText(at, c, ok, text);
    }
    {
        DerCursor c = at;
        uint32_t value = 1;
        const bool ok = parseInteger(&c, &value);
        checkMove(at, c, ok);
        require(ok || value == 0);
    }
    {
        DerCursor c = at;
        uint8_t value = 1;
        const bool ok = parseBoolean(&c, &value);
        checkMove(at, c, ok);
        require(ok || value == 0);
    }
    {
        DerCursor c = at;
        // checkMove takes the cursor by reference, so it sees the position after parseNull has
        // run, in whatever order the arguments are evaluated.
        checkMove(at, c, parseNull(&c));
    }
    using DnReader = bool (*)(DerCursor*, const DerShortNameTable*, plat::Value**);
    for (DnReader read : {parseDNComponentPrintable, parseDNComponentUTF8}) {
        DerCursor c = at;
        plat::Value* text = nullptr;
        const bool ok = read(&c, &derShortNames, &text);
        checkText(at, c, ok, text);
    }
    {
        DerCursor c = at;
        plat::Value* text = nullptr;
        const bool ok = parseIssuerOrSubject(&c, &text);
        checkText(at, c, ok, text);
    }
}

// Walks the elements one after the other and steps into constructed ones.
void walk(DerCursor cursor, int depth)
{
    while (cursor.remaining > 0) {
        tryReaders(cursor);
        const DerCursor before = cursor;
        uint32_t derClass, tag, length;
        int primitive;
        const uint8_t* content;
        const bool ok = parseHeader(&cursor, &derClass, &primitive, &tag, &content, &length);
        checkContent(before, cursor, ok, content, length);
        // Without a length there is no way to find the next element, so the rest of this level is
        // given up.
        if (!ok)
            return;
        // The identifier octet has two bits for the class, one for the form and five for the tag.
        require(derClass <= 3 && tag <= 31 && (primitive == 0 || primitive == 1));
        // The form bit is not consulted: the content of a primitive element is tried as elements
        // too. The limit bounds the recursion, since nested two-byte headers could otherwise go
        // thousands of levels deep.
        if (depth < 8)
            walk(DerCursor{content, length}, depth + 1);
    }
}

// What the writers make, the header reader reads back.
void roundTrip(const uint8_t* data, uint32_t size)
{
    const uint8_t identifier = size > 0 ? data[0] : 0;
    // Tag bits of 31 announce a multi-octet tag number in DER, so 31 becomes 30: 0x3F gives tag
    // 30, constructed.
    const uint32_t tag = (identifier & 0x1F) == 31 ? 30 : identifier & 0x1F;
    uint8_t* element = nullptr;
    uint32_t elementLength = 0;
    DEREncodeHeader(&element, &elementLength, identifier >> 6, (identifier & 0x20) ? 0 : 1, tag, data, size);
    require(element != nullptr);
    DerCursor cursor{element, elementLength};
    uint32_t derClass, backTag, length;
    int primitive;
    const uint8_t* content;
    require(parseHeader(&cursor, &derClass, &primitive, &backTag, &content, &length));
    require(cursor.remaining == 0 && derClass == uint32_t(identifier >> 6) && backTag == tag);
    require(primitive == ((identifier & 0x20) ? 0 : 1));
    require(length == size && (size == 0 || std::memcmp(content, data, size) == 0));
    std::free(element);

    uint32_t value = 0;
    // Takes up to four bytes in host order and leaves the others zero. The order is irrelevant,
    // since the value is only compared with itself.
    std::memcpy(&value, data, size < 4 ? size : 4);
    DEREncodeInteger(&element, &elementLength, value);
    require(element != nullptr);
    cursor = DerCursor{element, elementLength};
    // The complement differs from value in every bit, so a reader that writes nothing cannot pass.
    uint32_t back = ~value;
    require(parseInteger(&cursor, &back) && back == value && cursor.remaining == 0);
    // The content must be as short as possible with its top bit clear, so a leading zero is
    // allowed only before an octet of 0x80 or more: 127 is 7F, 128 is 00 80. Zero is the single
    // octet 00.
    require(elementLength >= 3 && element[2] < 0x80 && (elementLength == 3 || element[2] != 0 || element[3] >= 0x80));
    std::free(element);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The limit also makes the narrowing to 32 bits below lossless.
    if (size > 65536)
        return 0;
    const auto length = static_cast<uint32_t>(size);
    walk(DerCursor{data, length}, 0);

    const PlatCountedData counted{size, const_cast<uint8_t*>(data)};
    // These two calls have no invariant to check here. They are run for crashes, and their results
    // are released so that they do not show up as leaks.
    plat::release(CFStringWithOID(&counted));
    plat::release(CFStringWithCString(data, size, plat::TextEncoding::UTF8));

    roundTrip(data, length);
    return 0;
}
