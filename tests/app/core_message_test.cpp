// The page message view's reading rules.
#include <gtest/gtest.h>

#include "app/message.h"

using tq::app::Json;
using tq::app::JsonMessage;

// The inputs are valid JSON of other kinds, broken JSON and an empty line. parse answers nullptr
// for each of them, while an object with no members is still a message.
TEST(CoreMessage, OnlyObjectsAreMessages) {
    for (const char* line : {"\"pcm\"", "[1,2]", "12", "null", "not json", "{\"t\":", ""})
        EXPECT_EQ(JsonMessage::parse(line), nullptr) << line;
    EXPECT_NE(JsonMessage::parse("{}"), nullptr);
}

TEST(CoreMessage, ReadingRules) {
    const auto m = JsonMessage::parse(
        R"({"s":"text","n":2.75,"neg":-3.5,"big":1e300,"u":18446744073709551615,"i":-7,"b":true,"z":0,)"
        R"("obj":{"a":[1,"x"]},"num_text":"12"})");
    ASSERT_NE(m, nullptr);
    // Missing, or of another kind: empty, 0, false.
    EXPECT_EQ(m->text("missing"), "");
    EXPECT_EQ(m->text("n"), "");
    EXPECT_EQ(m->number("s"), 0.0);
    // Digits inside a string are not converted: "12" reads as 0 through number and int32 alike.
    EXPECT_EQ(m->number("num_text"), 0.0);
    EXPECT_EQ(m->int32("num_text"), 0);
    EXPECT_FALSE(m->flag("missing"));
    EXPECT_FALSE(m->flag("s"));
    EXPECT_EQ(m->text("s"), "text");
    EXPECT_TRUE(m->flag("b"));
    // A number can serve as a flag: 0 is false and 2.75 is true, while the string under "s" stays
    // false.
    EXPECT_FALSE(m->flag("z"));
    EXPECT_TRUE(m->flag("n"));

    // Each row reads one key at three widths. Fractions are cut toward zero, so 2.75 gives 2 and
    // -3.5 gives -3. A value out of range stops at the nearest limit: 1e300 gives INT32_MAX, and
    // -7 read as unsigned gives 0.
    struct Case {
        const char* key;
        int32_t i32;
        int64_t i64;
        uint64_t u64;
    };
    const Case cases[] = {
        {"n", 2, 2, 2},
        {"neg", -3, -3, 0},
        {"big", INT32_MAX, INT64_MAX, UINT64_MAX},
        {"u", INT32_MAX, INT64_MAX, UINT64_MAX},
        {"i", -7, -7, 0},
        {"missing", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m->int32(c.key), c.i32) << c.key;
        EXPECT_EQ(m->int64(c.key), c.i64) << c.key;
        EXPECT_EQ(m->uint64(c.key), c.u64) << c.key;
    }
    // Kept as they were; printed bare or as compact JSON.
    EXPECT_EQ(m->value("obj"), Json::parse(R"({"a":[1,"x"]})"));
    EXPECT_TRUE(m->value("missing").is_null());
    EXPECT_EQ(m->printed("s"), "text");
    EXPECT_EQ(m->printed("obj"), R"({"a":[1,"x"]})");
    EXPECT_EQ(m->printed("i"), "-7");
    EXPECT_EQ(m->printed("missing"), "");
}
