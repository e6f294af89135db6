// A value that crosses the script bridge: null, boolean, number, text, list, dictionary or bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace shell {

class Value;
using List = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
using Bytes = std::vector<uint8_t>;

class Value {
public:
    enum class Kind { Null, Boolean, Number, Text, List, Dictionary, Bytes };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::Boolean), boolean_(b) {}
    Value(double n) : kind_(Kind::Number), number_(n) {}
    Value(int n) : Value(static_cast<double>(n)) {}
    Value(int64_t n) : Value(static_cast<double>(n)) {}
    Value(std::string text);
    Value(const char* text) : Value(std::string(text)) {}
    Value(List list);
    Value(Dictionary dictionary);
    Value(Bytes bytes);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    static const char* kindName(Kind kind);

    // Each accessor raises a PlatformException ("InvalidArgumentException") for a value of another kind.
    bool boolean() const;
    double number() const;
    const std::string& text() const;
    const List& list() const;
    const Dictionary& dictionary() const;
    const Bytes& bytes() const;

    bool operator==(const Value& other) const;

private:
    void expect(Kind kind) const;

    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    double number_ = 0;
    // Shared and immutable: copies of large payloads stay cheap.
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<const List> list_;
    std::shared_ptr<const Dictionary> dictionary_;
    std::shared_ptr<const Bytes> bytes_;
};

}  // namespace shell
