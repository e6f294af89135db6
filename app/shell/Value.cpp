/*
 * Holds one script value as a kind plus the payload that belongs to it. The constructors here set
 * the kind and move the larger payloads behind shared pointers to const data; the accessors check
 * the kind before they touch a payload, and comparison goes by content.
 */
#include "Value.h"

#include "PlatformException.h"

namespace shell {

Value::Value(std::string text) : kind_(Kind::Text), text_(std::make_shared<const std::string>(std::move(text)))
{
}
Value::Value(List list) : kind_(Kind::List), list_(std::make_shared<const List>(std::move(list)))
{
}
Value::Value(Dictionary dictionary)
    : kind_(Kind::Dictionary), dictionary_(std::make_shared<const Dictionary>(std::move(dictionary)))
{
}
Value::Value(Bytes bytes) : kind_(Kind::Bytes), bytes_(std::make_shared<const Bytes>(std::move(bytes)))
{
}

const char* Value::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return "boolean";
    case Kind::Number:
        return "number";
    case Kind::Text:
        return "text";
    case Kind::List:
        return "list";
    case Kind::Dictionary:
        return "dictionary";
    case Kind::Bytes:
        return "bytes";
    }
    return "unknown";
}

// Each accessor must call this before it dereferences, since a constructor here fills only its own
// kind's pointer. Calling number() on a text throws "value is text, not number".
void Value::expect(Kind kind) const
{
    if (kind_ != kind)
        throw PlatformException(kInvalidArgumentException,
                                std::string("value is ") + kindName(kind_) + ", not " + kindName(kind));
}

bool Value::boolean() const
{
    expect(Kind::Boolean);
    return boolean_;
}
double Value::number() const
{
    expect(Kind::Number);
    return number_;
}
// The reference points into the shared payload, so it must not outlive the last holder of that
// payload.
const std::string& Value::text() const
{
    expect(Kind::Text);
    return *text_;
}
const List& Value::list() const
{
    expect(Kind::List);
    return *list_;
}
const Dictionary& Value::dictionary() const
{
    expect(Kind::Dictionary);
    return *dictionary_;
}
const Bytes& Value::bytes() const
{
    expect(Kind::Bytes);
    return *bytes_;
}

// The kinds must match first: that makes the dereferences below valid and keeps the number 0
// unequal to false.
bool Value::operator==(const Value& other) const
{
    if (kind_ != other.kind_)
        return false;
    switch (kind_) {
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return boolean_ == other.boolean_;
    // Plain double comparison: NaN is unequal even to itself, so a list that holds one is unequal
    // to itself too.
    case Kind::Number:
        return number_ == other.number_;
    case Kind::Text:
        return *text_ == *other.text_;
    // Compares element by element through this same operator, so the recursion goes as deep as the
    // nesting.
    case Kind::List:
        return *list_ == *other.list_;
    case Kind::Dictionary:
        return *dictionary_ == *other.dictionary_;
    case Kind::Bytes:
        return *bytes_ == *other.bytes_;
    }
    return false;
}

}  // namespace shell
