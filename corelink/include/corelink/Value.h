#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "corelink/Export.h"

namespace bg {

class ValueMap;

// A small tagged value passed between the host and its components: an
// integer, a bool, a text, a std::string, an untyped pointer or a map.
// A default-constructed value is invalid. Reading a value as another kind
// than it holds gives the reader's default (0, false, "", null, empty map).
class CORELINK_API Value {
public:
    enum class Kind { Invalid, Int, Bool, Text, StdString, Pointer, Map };

    Value();
    Value(int v);
    Value(long v);
    Value(long long v);
    Value(unsigned int v);
    Value(unsigned long v);
    Value(unsigned long long v);  // values above the signed range wrap
    Value(bool v);
    Value(const char* text);  // null stores ""
    Value(const std::string& s);
    Value(void* p);
    Value(const ValueMap& map);
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    static Value ErrorValue(int code, const char* text);

    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ != Kind::Invalid; }

    int toInt(int def = 0) const;
    long long toInt64(long long def = 0) const;
    bool toBool(bool def = false) const;
    std::string toString() const;  // both text kinds; "" otherwise
    std::string toStdString(const std::string& def = std::string()) const;
    void* toVoid() const;          // null unless a pointer is held
    ValueMap toMap() const;        // empty unless a map is held

private:
    void copyFrom(const Value& other);

    Kind kind_ = Kind::Invalid;
    long long int_ = 0;
    void* ptr_ = nullptr;
    std::string text_;
    std::unique_ptr<ValueMap> map_;
};

// Callback handed to a component with a command; may be empty.
using Callback = std::function<void(Value&)>;

}  // namespace bg
