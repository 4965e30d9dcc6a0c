/*
 * Checks bg::Value and bg::ValueMap: which kind each constructor gives, what each reader returns
 * for other kinds, how maps copy and answer lookups, and what ErrorValue holds. The last test
 * covers the errors that Bridge_B's inherited Call answers with.
 */
#include <gtest/gtest.h>

#include "corelink.h"

namespace {

TEST(ValueTest, ReadersGiveDefaultsForOtherKinds) {
    int object = 0;
    bg::ValueMap map;
    map["k"] = bg::Value(3);
    // Each row gives what the readers should return for one kind. -7 and 'dflt' are the defaults
    // passed in, so a row holding them means that reader fell back. Bool reads as the int 1 but
    // not as text, and both Text and StdString read as text.
    struct Case {
        bg::Value value;
        bg::Value::Kind kind;
        int asInt;
        std::string asText;
        void* asPointer;
        bool hasMap;
    } cases[] = {
        {bg::Value(), bg::Value::Kind::Invalid, -7, "dflt", nullptr, false},
        {bg::Value(42), bg::Value::Kind::Int, 42, "dflt", nullptr, false},
        {bg::Value(true), bg::Value::Kind::Bool, 1, "dflt", nullptr, false},
        {bg::Value("text"), bg::Value::Kind::Text, -7, "text", nullptr, false},
        {bg::Value(std::string("std")), bg::Value::Kind::StdString, -7, "std", nullptr, false},
        {bg::Value(static_cast<void*>(&object)), bg::Value::Kind::Pointer, -7, "dflt", &object, false},
        {bg::Value(map), bg::Value::Kind::Map, -7, "dflt", nullptr, true},
    };
    for (const Case& c : cases) {
        // Tags each failure with the kind's number, since the rows have no names.
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.isValid(), c.kind != bg::Value::Kind::Invalid);
        EXPECT_EQ(c.value.toInt(-7), c.asInt);
        EXPECT_EQ(c.value.toStdString("dflt"), c.asText);
        EXPECT_EQ(c.value.toVoid(), c.asPointer);
        EXPECT_EQ(c.value.toMap().isValid(), c.hasMap);
    }
}

TEST(ValueTest, EveryIntegerWidthIsAnInt) {
    EXPECT_EQ(bg::Value(int64_t(1) << 40).toInt64(), int64_t(1) << 40);
    // 4000000000 does not fit a 32-bit int, but toInt64 keeps it whole.
    EXPECT_EQ(bg::Value(uint32_t(4000000000u)).toInt64(), 4000000000LL);
    EXPECT_EQ(bg::Value(size_t(7)).toInt(), 7);
    EXPECT_EQ(bg::Value(-3L).kind(), bg::Value::Kind::Int);
    // The low 32 bits of 1 << 40 are all zero, so toInt gives 0.
    EXPECT_EQ(bg::Value(int64_t(1) << 40).toInt(), 0);  // truncated like any int cast
}

TEST(ValueTest, NullTextIsEmptyText) {
    bg::Value v(static_cast<const char*>(nullptr));
    EXPECT_EQ(v.kind(), bg::Value::Kind::Text);
    EXPECT_EQ(v.toString(), "");
}

TEST(ValueTest, MapsNestAndCopyDeeply) {
    bg::ValueMap inner;
    inner["n"] = bg::Value(1);
    bg::ValueMap outer;
    outer["inner"] = bg::Value(inner);
    outer["name"] = bg::Value("x");

    bg::Value original(outer);
    bg::Value copy = original;
    // toMap gives a copy: changing it and storing it back into copy leaves original and its nested
    // map as they were.
    bg::ValueMap changed = copy.toMap();
    changed["name"] = bg::Value("y");
    copy = bg::Value(changed);

    EXPECT_EQ(original.toMap().get_data("name").toString(), "x");
    EXPECT_EQ(copy.toMap().get_data("name").toString(), "y");
    EXPECT_EQ(original.toMap().get_data("inner").toMap().get_data("n").toInt(), 1);

    // get_data does not insert; operator[] does.
    bg::ValueMap probe;
    EXPECT_EQ(probe.get_data("missing", bg::Value(5)).toInt(), 5);
    // An empty map reports invalid, and the get_data with a default above did not add the key.
    EXPECT_FALSE(probe.isValid());
    probe["missing"];
    EXPECT_TRUE(probe.isValid());
    // Once operator[] has stored an invalid Value under the key, get_data returns that stored
    // Value instead of the default.
    EXPECT_FALSE(probe.get_data("missing", bg::Value(5)).isValid());
}

TEST(ValueTest, ErrorValueCarriesCodeAndText) {
    bg::ValueMap error = bg::Value::ErrorValue(-1001, "Admin is null").toMap();
    EXPECT_EQ(error.get_data("errcode").toInt(), -1001);
    EXPECT_EQ(error.get_data("errmsg").toString(), "Admin is null");
}

TEST(ValueTest, BaseClassCallsAnswerWithTheirErrors) {
    struct Bare : bg::Bridge_B {
        bool Init() override { return true; }
        bool Start() override { return true; }
        bool Uninit() override { return true; }
        bg::Value OnCall(const char*, int, const bg::Value&, bg::Callback) override { return {}; }
    } bare;
    bool called = false;
    // Bare overrides only the abstract methods, so Call runs Bridge_B's own version, which answers
    // -1001 without running the callback. The qualified call reaches bg::Interface::Call, which
    // answers -1000.
    bg::Value r = bare.Call("Any", 1, bg::Value(), [&](bg::Value&) { called = true; });
    EXPECT_EQ(r.toMap().get_data("errcode").toInt(), -1001);
    EXPECT_EQ(bare.bg::Interface::Call("Any", 1, bg::Value(), nullptr).toMap().get_data("errcode").toInt(),
              -1000);
    EXPECT_TRUE(bare.Probe());
    EXPECT_FALSE(called);
}

}  // namespace
