// One parser for every number the program reads: a full stop is the decimal
// point under any locale, and the end of the number is reported exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/numbers.h"
#include "test_locale.h"

namespace {
struct Case {
    const char* text;
    double value;
    int used;  // characters the number takes, 0 for none
};
const Case kDecimals[] = {
    {"21.75", 21.75, 5},   {" +045.60", 45.6, 8}, {"-4.25e1x", -42.5, 7}, {"21,50", 21, 2},
    {".5", 0.5, 2},        {"1.", 1, 2},          {"1e", 1, 1},           {"0x1p3", 8, 5},
    {"abc", 0, 0},         {"", 0, 0},            {"   ", 0, 0},          {"-", 0, 0},
};

void ExpectDecimals() {
    for (const Case& c : kDecimals) {
        const char* end = nullptr;
        EXPECT_DOUBLE_EQ(ReadDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_EQ(ReadFloat(c.text, &end), static_cast<float>(c.value)) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
}
}  // namespace

TEST(Numbers, DecimalsEndWhereTheNumberEnds) { ExpectDecimals(); }

TEST(Numbers, DecimalsIgnoreTheUserLocalesDecimalComma) {
    REQUIRE_FRENCH_LOCALE(french);
    ExpectDecimals();
}

TEST(Numbers, FloatIsTheNearestFloatNotANarrowedDouble) {
    // 1 + 2^-24 + 2^-60 lies just above the midpoint of two floats: read as a
    // double first, it rounds down to the midpoint and then to the even float.
    const std::string text = "1.00000005960464477550";
    EXPECT_EQ(ReadFloat(text.c_str()), std::nextafter(1.0f, 2.0f));
    EXPECT_EQ(static_cast<float>(ReadDouble(text.c_str())), 1.0f);
}

TEST(Numbers, SpecialValuesAreReadAsTheCLibraryReadsThem) {
    EXPECT_TRUE(std::isinf(ReadDouble("inf")));
    EXPECT_TRUE(std::isnan(ReadFloat("nan")));
    EXPECT_TRUE(std::isinf(ReadFloat("1e99")));
}

TEST(Numbers, IntegersAreDecimal) {
    const struct {
        const char* text;
        long value;
        int used;
    } cases[] = {{"123", 123, 3}, {" 12", 12, 3}, {"+7x", 7, 2}, {"-12", -12, 3},
                 {"abc", 0, 0},   {"0x10", 0, 1}, {"010", 10, 3}};
    for (const auto& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(ReadLong(c.text, &end), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.used) << c.text;
    }
}
