/*
 * Reads DER elements one at a time from a DerCursor and turns object identifiers, strings and
 * Names into plat::Value texts. Each read goes through readElement, which measures the next
 * element without moving the cursor. The cursor steps past the whole element only once the rest of
 * the read has succeeded, so a failed read leaves it where it was and the caller may try another
 * reader. Raw content is handed out as pointers into the walked data, not as copies, so that data
 * must outlive them.
 */
#include "DerReader.h"

#include "ValueHelpers.h"

#include <new>
#include <string>
#include <string_view>

namespace {

// Matched by the exact dotted text, first match wins; a type without a row keeps its dotted form.
const DerShortName kShortNameRows[] = {
    // clang-format off
    {"2.5.4.3", "CN"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    // clang-format on
};

// Filled by readElement only when it returns true; content points into the walked data.
struct Element {
    uint32_t derClass;
    int primitive;
    uint32_t tag;
    const uint8_t* content;
    uint32_t length;
    uint32_t size;  // identifier, length octets and content
};

// Every comparison is made against what is left, so no address or sum can pass the end or wrap.
bool readElement(const DerCursor* cursor, Element& element)
{
    if (cursor == nullptr || cursor->next == nullptr || cursor->remaining < 2)
        return false;
    const uint8_t* at = cursor->next;
    const uint32_t left = cursor->remaining;

    uint32_t headerSize = 2;
    uint32_t length = 0;
    const uint8_t first = at[1];
    if (first < 0x80) {
        length = first;
    } else if (first > 0x80) {
        // The low seven bits count the length octets that follow. For 30 82 01 00, count is 2,
        // length becomes 256, headerSize 4 and size 260.
        const uint32_t count = first - 0x80u;
        if (count > left - 2)
            return false;
        for (uint32_t i = 0; i < count; ++i)
            length = (length << 8) | at[2 + i];  // only the last four octets remain
        headerSize += count;
    }
    // Cannot wrap: headerSize is at most left, by the checks on remaining and count above.
    if (length > left - headerSize)
        return false;

    element.derClass = at[0] >> 6;
    // The 0x20 bit marks a constructed element: 0x30 gives class 0, primitive 0 and tag 16.
    element.primitive = (at[0] & 0x20) ? 0 : 1;
    element.tag = at[0] & 0x1Fu;
    element.content = at + headerSize;
    element.length = length;
    element.size = headerSize + length;
    return true;
}

// Call only with the element just read at this cursor, as its size is then known to fit in
// remaining.
void advance(DerCursor* cursor, const Element& element)
{
    cursor->next += element.size;
    cursor->remaining -= element.size;
}

DerCursor inside(const Element& element)
{
    return DerCursor{element.content, element.length};
}

// Does not compare the tag, so the readers built on it behave alike. On failure the outputs that
// were asked for become null and 0.
bool readContent(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    Element element;
    const bool ok = readElement(cursor, element);
    if (ok)
        advance(cursor, element);
    if (content)
        *content = ok ? element.content : nullptr;
    if (contentLength)
        *contentLength = ok ? element.length : 0;
    return ok;
}

// A text that was read goes to the caller, or is dropped when none was asked for.
void handOut(plat::Value* value, plat::Value** text)
{
    if (text)
        *text = value;
    else
        plat::release(value);
}

using TextMaker = plat::Value* (*)(const Element&);

plat::Value* oidText(const Element& element)
{
    // The cast only fits the field's type; the bytes still belong to the walked data.
    const PlatCountedData content{element.length, const_cast<uint8_t*>(element.content)};
    return CFStringWithOID(&content);
}

plat::Value* asciiText(const Element& element)
{
    return plat::makeString({reinterpret_cast<const char*>(element.content), element.length},
                            plat::TextEncoding::ASCII);
}

plat::Value* utf8Text(const Element& element)
{
    return plat::makeString({reinterpret_cast<const char*>(element.content), element.length}, plat::TextEncoding::UTF8);
}

// The maker decides how the content becomes text; a null from it or exhausted memory counts as a
// failed read, with *text null.
bool readText(DerCursor* cursor, plat::Value** text, TextMaker make)
{
    if (text)
        *text = nullptr;
    Element element;
    if (!readElement(cursor, element))
        return false;
    plat::Value* value;
    try {
        value = make(element);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (value == nullptr)
        return false;
    // Only after the text exists, so that content which cannot be converted does not move the
    // cursor.
    advance(cursor, element);
    handOut(value, text);
    return true;
}

// The view points into the table or into type itself, so it must be copied before type goes away;
// readRdn does so within the same expression.
std::string_view shortNameOf(const DerShortNameTable* table, const std::string& type)
{
    if (table != nullptr && table->rows != nullptr) {
        for (uint32_t i = 0; i < table->count; ++i)
            if (table->rows[i].type != nullptr && table->rows[i].shortName != nullptr && type == table->rows[i].type)
                return table->rows[i].shortName;
    }
    return type;
}

// SET { SEQUENCE { type, value }, ... }: reads the first AttributeTypeAndValue only.
bool readRdn(DerCursor* cursor, const DerShortNameTable* shortNames, TextMaker valueText, std::string& text)
{
    Element set;
    if (!readElement(cursor, set))
        return false;
    // The nested cursors end where their element ends, so a type or value cannot reach into the
    // next component.
    DerCursor inSet = inside(set);
    Element sequence;
    if (!readElement(&inSet, sequence))
        return false;
    DerCursor inSequence = inside(sequence);

    plat::Value* type;
    if (!readText(&inSequence, &type, oidText))
        return false;
    // Held from here on, because reading the value below may still return early.
    plat::ValueHolder typeHeld(type);
    plat::Value* value;
    if (!readText(&inSequence, &value, valueText))
        return false;
    plat::ValueHolder valueHeld(value);

    text.assign(shortNameOf(shortNames, type->text()));
    text += '=';
    text += value->text();
    // Steps over the whole SET, including attributes after the first.
    advance(cursor, set);
    return true;
}

bool readDnComponent(DerCursor* cursor, const DerShortNameTable* shortNames, plat::Value** text, TextMaker valueText)
{
    if (text)
        *text = nullptr;
    try {
        // Works on a copy, as readRdn moves its cursor before the final string is made. A null
        // cursor becomes an empty one, which readElement refuses, so the write back to cursor is
        // not reached.
        DerCursor work = cursor ? *cursor : DerCursor{};
        std::string component;
        if (!readRdn(&work, shortNames, valueText, component))
            return false;
        plat::Value* value = plat::makeString(component, plat::TextEncoding::UTF8);
        if (value == nullptr)
            return false;
        *cursor = work;
        handOut(value, text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// The count follows the rows, so a new row needs no other change here.
const DerShortNameTable derShortNames = {kShortNameRows, sizeof kShortNameRows / sizeof kShortNameRows[0]};

extern "C" {

// Steps past the content too, not just the header; to go inside, make a cursor over the content
// handed out. On failure every output asked for is zero or null.
bool parseHeader(DerCursor* cursor, uint32_t* derClass, int* primitive, uint32_t* tag, const uint8_t** content,
                 uint32_t* contentLength)
{
    Element element{};
    const bool ok = readElement(cursor, element);
    if (ok)
        advance(cursor, element);
    else
        element = Element{};
    if (derClass)
        *derClass = element.derClass;
    if (primitive)
        *primitive = element.primitive;
    if (tag)
        *tag = element.tag;
    if (content)
        *content = element.content;
    if (contentLength)
        *contentLength = element.length;
    return ok;
}

bool parseBoolean(DerCursor* cursor, uint8_t* value)
{
    Element element;
    // An empty element is refused, since its first content octet is read below. That octet is
    // handed out as it stands, so a DER true (FF) gives 255.
    const bool ok = readElement(cursor, element) && element.length > 0;
    if (ok)
        advance(cursor, element);
    if (value)
        *value = ok ? element.content[0] : 0;
    return ok;
}

bool parseInteger(DerCursor* cursor, uint32_t* value)
{
    Element element;
    const bool ok = readElement(cursor, element);
    uint32_t folded = 0;
    if (ok) {
        // Big-endian: content 01 00 folds to 1, then to 256. Empty content gives 0 and still
        // succeeds; beyond four octets only the last four remain.
        for (uint32_t i = 0; i < element.length; ++i)
            folded = (folded << 8) | element.content[i];
        advance(cursor, element);
    }
    if (value)
        *value = folded;
    return ok;
}

bool parseNull(DerCursor* cursor)
{
    return readContent(cursor, nullptr, nullptr);
}

// The content still starts with the octet that counts the unused bits.
bool parseBitString(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    return readContent(cursor, content, contentLength);
}

bool parseOctetString(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    return readContent(cursor, content, contentLength);
}

bool parseSequence(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    return readContent(cursor, content, contentLength);
}

bool parseSet(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    return readContent(cursor, content, contentLength);
}

bool parsePrivate(DerCursor* cursor, const uint8_t** content, uint32_t* contentLength)
{
    return readContent(cursor, content, contentLength);
}

bool parseOid(DerCursor* cursor, plat::Value** text)
{
    return readText(cursor, text, oidText);
}

bool parseUTF8String(DerCursor* cursor, plat::Value** text)
{
    return readText(cursor, text, utf8Text);
}

bool parsePrintableString(DerCursor* cursor, plat::Value** text)
{
    return readText(cursor, text, asciiText);
}

bool parseUTCTime(DerCursor* cursor, plat::Value** text)
{
    return readText(cursor, text, asciiText);
}

bool parseDNComponentPrintable(DerCursor* cursor, const DerShortNameTable* shortNames, plat::Value** text)
{
    return readDnComponent(cursor, shortNames, text, asciiText);
}

bool parseDNComponentUTF8(DerCursor* cursor, const DerShortNameTable* shortNames, plat::Value** text)
{
    return readDnComponent(cursor, shortNames, text, utf8Text);
}

bool parseIssuerOrSubject(DerCursor* cursor, plat::Value** text)
{
    if (text)
        *text = nullptr;
    try {
        Element name;
        if (!readElement(cursor, name))
            return false;
        DerCursor rdns = inside(name);

        // Each new component goes in front of those before it.
        std::string joined;
        std::string component;
        // Needs four components: with fewer the whole read fails, and later ones are ignored. The
        // first value is read as ASCII, the others as UTF-8.
        for (int i = 0; i < 4; ++i) {
            if (!readRdn(&rdns, &derShortNames, i == 0 ? asciiText : utf8Text, component))
                return false;
            if (i > 0)
                component += ',';
            // Components C=NL, O=A, OU=B, CN=D grow from "C=NL" to "O=A,C=NL" and end as
            // "CN=D,OU=B,O=A,C=NL". The comma does not carry over, as readRdn assigns component
            // anew.
            joined.insert(0, component);
        }
        plat::Value* value = plat::makeString(joined, plat::TextEncoding::UTF8);
        if (value == nullptr)
            return false;
        advance(cursor, name);
        handOut(value, text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // extern "C"
