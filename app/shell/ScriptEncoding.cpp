#include "ScriptEncoding.h"

#include <glib.h>

#include <cmath>
#include <cstdio>

namespace shell {
namespace {

void appendEscape(std::string& out, gunichar c)
{
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c) & 0xffffu);
    out += escaped;
}

// Code point by code point: bytes that are no UTF-8 become U+FFFD; NUL stays a character.
void appendString(std::string& out, const std::string& text)
{
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == '\0') {  // the validator takes a NUL byte for a broken sequence
            appendEscape(out, 0);
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += "\xef\xbf\xbd";
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '<':
            appendEscape(out, c);
            break;  // keeps "</script>" inert wherever the text lands
        case 0x2028:
        case 0x2029:
            appendEscape(out, c);
            break;
        default:
            if (c < 0x20)
                appendEscape(out, c);
            else
                out.append(p, next);
        }
        p = next;
    }
    out += '"';
}

void appendNumber(std::string& out, double number)
{
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // Not snprintf: the application loop sets the user's locale, whose decimal comma would split
    // the number in two.
    char text[G_ASCII_DTOSTR_BUF_SIZE];
    out += g_ascii_formatd(text, sizeof text, "%.17g", number);
}

void append(std::string& out, const Value& value)
{
    switch (value.kind()) {
    case Value::Kind::Null:
        out += "null";
        break;
    case Value::Kind::Boolean:
        out += value.boolean() ? "true" : "false";
        break;
    case Value::Kind::Number:
        appendNumber(out, value.number());
        break;
    case Value::Kind::Text:
        appendString(out, value.text());
        break;
    case Value::Kind::List: {
        out += '[';
        bool first = true;
        for (const auto& element : value.list()) {
            if (!first)
                out += ',';
            first = false;
            append(out, element);
        }
        out += ']';
        break;
    }
    case Value::Kind::Dictionary: {
        out += '{';
        bool first = true;
        for (const auto& [key, element] : value.dictionary()) {
            if (!first)
                out += ',';
            first = false;
            // In a script (unlike JSON) the plain key "__proto__" sets the prototype instead of
            // making a property; the computed form makes the property.
            if (key == "__proto__")
                out += '[';
            appendString(out, key);
            if (key == "__proto__")
                out += ']';
            out += ':';
            append(out, element);
        }
        out += '}';
        break;
    }
    case Value::Kind::Bytes:
        out += "{\"type\":\"";
        out += kArrayBufferType;
        out += "\",\"data\":\"";
        out += base64Encode(value.bytes());
        out += "\"}";
        break;
    }
}

}  // namespace

std::string toScriptLiteral(const Value& value)
{
    std::string out;
    append(out, value);
    return out;
}

std::string base64Encode(const Bytes& bytes)
{
    gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

}  // namespace shell
