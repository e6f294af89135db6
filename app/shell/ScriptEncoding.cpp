#include "ScriptEncoding.h"

#include <glib.h>

#include <cmath>
#include <cstdio>

namespace shell {
namespace {

void appendString(std::string& out, const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    out += '"';
    for (const char* p = valid; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;  // keeps "</script>" inert wherever the text lands
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else if (c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                       (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
                out += static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
                p += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    g_free(valid);
}

void appendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    out += text;
}

void append(std::string& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Boolean: out += value.boolean() ? "true" : "false"; break;
    case Value::Kind::Number: appendNumber(out, value.number()); break;
    case Value::Kind::Text: appendString(out, value.text()); break;
    case Value::Kind::List: {
        out += '[';
        bool first = true;
        for (const auto& element : value.list()) {
            if (!first) out += ',';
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
            if (!first) out += ',';
            first = false;
            appendString(out, key);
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

std::string toScriptLiteral(const Value& value) {
    std::string out;
    append(out, value);
    return out;
}

std::string base64Encode(const Bytes& bytes) {
    gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
    std::string result(encoded);
    g_free(encoded);
    return result;
}

}  // namespace shell
