/*
 * Value is a tagged holder: kind_ says which of int_, text_, ptr_ or map_ holds the data. Each
 * accessor returns that data only for a matching kind and a default otherwise. Every integer type
 * and bool share int_, and text from char* or std::string shares text_ under two kinds. A map is
 * held behind a pointer and copied deeply, while a move hands it over.
 */
#include "corelink/Value.h"

#include "corelink/ValueMap.h"

namespace bg {

Value::Value() = default;
Value::Value(int v) : kind_(Kind::Int), int_(v) {}
Value::Value(long v) : kind_(Kind::Int), int_(v) {}
Value::Value(long long v) : kind_(Kind::Int), int_(v) {}
Value::Value(unsigned int v) : kind_(Kind::Int), int_(v) {}
Value::Value(unsigned long v) : kind_(Kind::Int), int_(static_cast<long long>(v)) {}
Value::Value(unsigned long long v) : kind_(Kind::Int), int_(static_cast<long long>(v)) {}
Value::Value(bool v) : kind_(Kind::Bool), int_(v ? 1 : 0) {}
// A null pointer is stored as empty text.
Value::Value(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}
Value::Value(const std::string& s) : kind_(Kind::StdString), text_(s) {}
Value::Value(void* p) : kind_(Kind::Pointer), ptr_(p) {}
Value::Value(const ValueMap& map) : kind_(Kind::Map), map_(new ValueMap(map)) {}
Value::Value(const Value& other) { copyFrom(other); }
Value::Value(Value&& other) noexcept = default;
Value::~Value() = default;

Value& Value::operator=(const Value& other) {
    if (this != &other)
        copyFrom(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept = default;

void Value::copyFrom(const Value& other) {
    kind_ = other.kind_;
    int_ = other.int_;
    ptr_ = other.ptr_;
    text_ = other.text_;
    // A deep copy, so two Values never share one map.
    map_.reset(other.map_ ? new ValueMap(*other.map_) : nullptr);
}

// Builds a map with the keys errcode and errmsg.
Value Value::ErrorValue(int code, const char* text) {
    ValueMap map;
    map["errcode"] = Value(code);
    map["errmsg"] = Value(text);
    return Value(map);
}

int Value::toInt(int def) const {
    // Bool converts too: Value(true).toInt(5) gives 1, while a text Value gives 5.
    return kind_ == Kind::Int || kind_ == Kind::Bool ? static_cast<int>(int_) : def;
}

long long Value::toInt64(long long def) const {
    return kind_ == Kind::Int || kind_ == Kind::Bool ? int_ : def;
}

bool Value::toBool(bool def) const {
    return kind_ == Kind::Int || kind_ == Kind::Bool ? int_ != 0 : def;
}

std::string Value::toString() const {
    // Returns an empty string for a non-text kind, where toStdString returns its default.
    return kind_ == Kind::Text || kind_ == Kind::StdString ? text_ : std::string();
}

std::string Value::toStdString(const std::string& def) const {
    return kind_ == Kind::Text || kind_ == Kind::StdString ? text_ : def;
}

void* Value::toVoid() const { return kind_ == Kind::Pointer ? ptr_ : nullptr; }

// Non-map kinds give an empty map.
ValueMap Value::toMap() const { return kind_ == Kind::Map && map_ ? *map_ : ValueMap(); }

}  // namespace bg
