// Reference-counted values standing in for the platform's string, 32-bit number, data and
// dictionary values. A function that creates a value hands out one reference; a dictionary holds
// its own reference to every value stored in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class TextEncoding { ASCII, UTF8 };

class Value {
public:
    enum class Kind { String, Number, Data, Dictionary };

    Kind kind() const { return kind_; }

    // Texts are kept as UTF-8.
    const std::string& text() const { return text_; }
    int32_t number() const { return number_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Dictionary access; keys are texts. get() hands out a borrowed reference or null.
    Value* get(std::string_view key) const;
    void set(const Value* key, Value* value);  // retains value; key must be a string value
    size_t count() const { return entries_.size(); }
    const std::map<std::string, Value*, std::less<>>& entries() const { return entries_; }

    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

private:
    friend Value* retain(Value*);
    friend void release(Value*);
    friend Value* makeString(std::string_view, TextEncoding);
    friend Value* makeNumber(int32_t);
    friend Value* makeData(const uint8_t*, size_t);
    friend Value* makeDictionary();

    explicit Value(Kind kind) : kind_(kind) {}
    ~Value();

    std::atomic<int> refs_{1};
    Kind kind_;
    std::string text_;
    int32_t number_ = 0;
    std::vector<uint8_t> bytes_;
    std::map<std::string, Value*, std::less<>> entries_;
};

// Each make* returns a new value with one reference, or null when the input does not convert.
// makeString checks the bytes against the encoding: ASCII allows no octet above 0x7F, UTF-8 must be
// well formed.
Value* makeString(std::string_view bytes, TextEncoding encoding);
Value* makeNumber(int32_t number);
Value* makeData(const uint8_t* bytes, size_t length);
Value* makeDictionary();

Value* retain(Value* value);  // null passes through
void release(Value* value);   // null is ignored

bool isWellFormedUtf8(std::string_view bytes);

// Owns one reference for the length of a scope.
class ValueHolder {
public:
    explicit ValueHolder(Value* value = nullptr) : value_(value) {}
    ~ValueHolder() { release(value_); }
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    Value* get() const { return value_; }
    Value* take()
    {
        Value* v = value_;
        value_ = nullptr;
        return v;
    }
    explicit operator bool() const { return value_ != nullptr; }

private:
    Value* value_;
};

}  // namespace plat
