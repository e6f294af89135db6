/*
 * Builds, shares and frees the reference-counted values. A make function hands out a value whose
 * count is already one, retain and release move that count, and the last release deletes the
 * value, whose destructor releases what a dictionary holds. Only the count is atomic: threads that
 * change and read one dictionary must take turns by their own means.
 */
#include "PlatformValue.h"

namespace plat {

Value::~Value()
{
    for (auto& entry : entries_)
        release(entry.second);
}

Value* Value::get(std::string_view key) const
{
    if (kind_ != Kind::Dictionary)
        return nullptr;
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

void Value::set(const Value* key, Value* value)
{
    if (kind_ != Kind::Dictionary || key == nullptr || key->kind_ != Kind::String || value == nullptr)
        return;
    // Insert first: if the map throws, no reference has been taken yet.
    auto [it, inserted] = entries_.try_emplace(key->text_, nullptr);
    // Retain before release: if the same value is stored again and the map holds its only
    // reference, the other order would delete it first.
    retain(value);
    if (!inserted)
        release(it->second);
    it->second = value;
}

bool isWellFormedUtf8(std::string_view bytes)
{
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, and bytes above F4 only values past the
        // Unicode range, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        // A sequence needs extra + 1 bytes. E3 81 at the end leaves 2 with extra 2, so it is
        // refused before the loop reads past the view.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<uint8_t>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

Value* makeString(std::string_view bytes, TextEncoding encoding)
{
    if (encoding == TextEncoding::ASCII) {
        for (char ch : bytes)
            if (static_cast<uint8_t>(ch) > 0x7F)
                return nullptr;
    } else if (!isWellFormedUtf8(bytes)) {
        return nullptr;
    }
    auto* v = new Value(Value::Kind::String);
    v->text_.assign(bytes);
    return v;
}

Value* makeNumber(int32_t number)
{
    auto* v = new Value(Value::Kind::Number);
    v->number_ = number;
    return v;
}

Value* makeData(const uint8_t* bytes, size_t length)
{
    auto* v = new Value(Value::Kind::Data);
    if (length > 0)
        v->bytes_.assign(bytes, bytes + length);
    return v;
}

Value* makeDictionary()
{
    return new Value(Value::Kind::Dictionary);
}

Value* retain(Value* value)
{
    if (value != nullptr)
        value->refs_.fetch_add(1, std::memory_order_relaxed);
    return value;
}

void release(Value* value)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (value != nullptr && value->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete value;
}

}  // namespace plat
