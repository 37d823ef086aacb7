// flx-many's reading of a JSON row: every byte flx and flx-many write comes
// back as that byte; what is not one object is no row; a field of another
// type reads as its default.
#include <gtest/gtest.h>

#include "json_lines.h"
#include "json_string.h"

namespace {

TEST(JsonLines, EveryByteReadsBackAsWritten) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    auto o = many::parse_json_object("{\"m\":" + json_string(all) + "}");
    ASSERT_TRUE(o);
    EXPECT_EQ(many::text_of(*o, "m"), all);
}

struct row_case {
    const char* name;
    const char* row;
    bool object;
    const char* m;  // the text of field m, when it is one
};

class JsonRow : public testing::TestWithParam<row_case> {};

TEST_P(JsonRow, ReadsAsAnObjectOrNot) {
    const row_case& c = GetParam();
    std::string why;
    auto o = many::parse_json_object(c.row, &why);
    ASSERT_EQ(o.has_value(), c.object) << why;
    if (o) {
        EXPECT_EQ(many::text_of(*o, "m", "(none)"), c.m);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonRow,
    testing::Values(row_case{"Escapes", R"( {"m":"a\"\\\/\n\t"} )", true, "a\"\\/\n\t"},
                    row_case{"DosByte", R"({"m":"\u00B0C"})", true, "\xB0" "C"},
                    row_case{"AboveOneByte", R"({"m":"\u263a!"})", true, "?!"},
                    row_case{"NumberIsNoText", R"({"m":5})", true, "(none)"},
                    row_case{"LastOfTwiceWins", R"({"m":"a","m":"b"})", true, "b"},
                    row_case{"Array", R"([{"m":"a"}])", false, ""},
                    row_case{"TextAfter", R"({"m":"a"} x)", false, ""},
                    row_case{"CutShort", R"({"m":"a)", false, ""},
                    row_case{"RawControl", "{\"m\":\"a\x01\"}", false, ""},
                    row_case{"Empty", "", false, ""}),
    [](const testing::TestParamInfo<row_case>& i) { return i.param.name; });

TEST(JsonLines, FieldsOfAnotherTypeReadAsTheirDefault) {
    auto o = many::parse_json_object(R"({"n":"7","f":1,"t":true,"x":2.5})");
    ASSERT_TRUE(o);
    EXPECT_EQ(many::number_of(*o, "n", -1), -1);
    EXPECT_EQ(many::number_of(*o, "x", -1), 2.5);
    EXPECT_FALSE(many::flag_of(*o, "f", false));
    EXPECT_TRUE(many::flag_of(*o, "t", false));
    EXPECT_EQ(many::text_of(*o, "t", "no"), "no");
}

}  // namespace
