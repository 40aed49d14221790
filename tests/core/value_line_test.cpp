// The value line a transmitter sends ("> 21.5"): one number right after the sign.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/value_line.h"

TEST(ScanValueLine, ReadsOneNumberRightAfterTheGreaterThanSign) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {">23.5", 23.5f},
        {"> 23.5", 23.5f},            // white space after '>' is skipped
        {">-4.25e1\r", -42.5f},       // sign and exponent
        {">2", 2.f},                  // first half of a split line: what is there
        {">12abc", 12.f},             // the number ends where the digits do
        {">23,5", 23.f},              // a comma is no decimal point
        {" >23.5", std::nullopt},     // only the very start counts
        {"x>23.5", std::nullopt},     //
        {">abc", std::nullopt},       //
        {">", std::nullopt},          //
        {"", std::nullopt},           //
        {"3.5", std::nullopt},        // second half of a split line
        {"24/10/2013 - 14:05:09 >23.5", std::nullopt},  // a stamp comes first
        {">inf", std::nullopt},       // not a measurement: no point
        {">-inf", std::nullopt},      //
        {">nan", std::nullopt},       //
        {">1e99", std::nullopt},      // beyond a float
        {">0x", std::nullopt},        // scanf takes the "x" and then finds no digit
        {">0x1p3", 8.f},              // hexadecimal, as scanf reads it
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ScanValueLine(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << (c.text ? c.text : "(null)");
        if (got) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
    }
}

TEST(ScanValueLine, GivesTheFloatNotTheDouble) {
    EXPECT_EQ(ScanValueLine(">45.6"), 45.6f);
    EXPECT_NE(static_cast<double>(*ScanValueLine(">45.6")), 45.6);
}
