// Alarm limits from their text, and the crossings they raise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/alarms.h"
#include "test_zone.h"

TEST(AlarmLimits, ReadFromTheirText) {
    std::string error;
    const auto all = ParseAlarmLimits(" T>30 , t<-5.5,RH>60,rh<20, silence>30 ", error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->temperatureHigh, 30.0);
    EXPECT_EQ(all->temperatureLow, -5.5);
    EXPECT_EQ(all->humidityHigh, 60.0);
    EXPECT_EQ(all->humidityLow, 20.0);
    EXPECT_EQ(all->silenceSeconds, 30);
    EXPECT_EQ(ParseAlarmLimits(AlarmLimitsText(*all), error)->temperatureLow, -5.5) << "the text reads back";

    const auto none = ParseAlarmLimits("  ", error);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Any());
}

TEST(AlarmLimits, TheirTextKeepsEveryLimitAsGiven) {
    for (const char* given : {"T>30.25", "T>30.125", "T>1e+300", "T<-5.55", "RH>60.01", "RH<0.1", "silence>86400"}) {
        std::string error;
        const auto limits = ParseAlarmLimits(given, error);
        ASSERT_TRUE(limits) << given << ": " << error;
        EXPECT_EQ(AlarmLimitsText(*limits), given);
    }
}

TEST(AlarmWatch, AReadingEqualToALimitAtTheTransmittersHundredthIsInside) {
    // The transmitter's float reading of every limit with two decimals is
    // on it, whatever the binary forms; a hundredth beyond crosses it.
    std::string error;
    for (int hundredths = -4000; hundredths <= 10000; hundredths += 7) {
        const double limit = hundredths / 100.0;
        AlarmWatch watch;
        AlarmLimits limits;
        limits.temperatureHigh = limit;
        limits.humidityLow = limit;
        watch.SetLimits(limits);
        const float on = static_cast<float>(limit);
        EXPECT_FALSE(watch.Temperature(on, 0)) << limit;
        EXPECT_FALSE(watch.Humidity(on, 0)) << limit;
        EXPECT_TRUE(watch.Temperature(static_cast<float>((hundredths + 1) / 100.0), 0)) << limit;
        EXPECT_TRUE(watch.Humidity(static_cast<float>((hundredths - 1) / 100.0), 0)) << limit;
    }
}

TEST(AlarmLimits, AMalformedItemIsRefusedAndNamed) {
    struct Case {
        const char* text;
        const char* named;  // what the error must quote
    };
    for (const Case& c : std::vector<Case>{{"T=30", "\"T=30\""},
                                            {"T>30,,RH>5", "\"\""},
                                            {"T>", "\"T>\""},
                                            {"T>30,T>31", "\"T>31\""},
                                            {"T>3O", "\"T>3O\""},
                                            {"T>30,", "\"\""},
                                            {"RH>nan", "\"RH>nan\""},
                                            {"X>3", "\"X>3\""},
                                            {"silence<30", "\"silence<30\""},
                                            {"silence>2.5", "\"silence>2.5\""},
                                            {"silence>0", "\"silence>0\""},
                                            {"T>30,T<31", "T (31)"}}) {
        std::string error;
        EXPECT_FALSE(ParseAlarmLimits(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(AlarmWatch, RaisesOncePerCrossingAndOnceWhenBack) {
    ScopedZone utc("UTC");
    std::string error;
    AlarmWatch watch;
    watch.SetLimits(*ParseAlarmLimits("T>30,T<5", error));
    struct Step {
        double value;
        bool event;
        AlarmSide side;
    };
    // Up across the high limit, staying above, straight down below the low
    // one, back inside; a value on the limit is inside; NaN changes nothing.
    const std::vector<Step> steps{{29, false, AlarmSide::Inside}, {30, false, AlarmSide::Inside},
                                  {30.5, true, AlarmSide::Above}, {35, false, AlarmSide::Above},
                                  {NAN, false, AlarmSide::Above},  {4, true, AlarmSide::Below},
                                  {3, false, AlarmSide::Below},    {5, true, AlarmSide::Inside},
                                  {6, false, AlarmSide::Inside}};
    std::int64_t t = 1765461787000;  // 2025-12-11 14:03:07 UTC
    for (const Step& s : steps) {
        const auto event = watch.Temperature(s.value, t += 1000);
        EXPECT_EQ(event.has_value(), s.event) << s.value;
        EXPECT_EQ(watch.Side(AlarmQuantity::Temperature), s.side) << s.value;
        if (!event) continue;
        EXPECT_EQ(event->when, t);
        EXPECT_EQ(event->value, s.value);
    }
    EXPECT_FALSE(watch.AnyCrossed());
    EXPECT_FALSE(watch.Humidity(99, t)) << "no humidity limit";

    watch.SetLimits(*ParseAlarmLimits("RH>60", error));
    const auto up = watch.Humidity(61.5, t);
    ASSERT_TRUE(up);
    EXPECT_EQ(AlarmEventText(*up), "Umidità 61.5 %RH sopra il limite di 60 %RH");
    EXPECT_EQ(AlarmEventLine(*up), "\"# allarme 2025-12-11T14:03:16+00:00: Umidità 61.5 %RH sopra il limite di 60 %RH\"\r\n");
    EXPECT_TRUE(watch.AnyCrossed());
    const auto back = watch.Humidity(59, t + 1000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->was, AlarmSide::Above);
    EXPECT_EQ(back->limit, 60.0) << "the limit left behind";
    EXPECT_EQ(AlarmEventText(*back), "Umidità 59 %RH di nuovo entro i limiti");
    EXPECT_EQ(AlarmEventLine(*back).rfind("\"# fine allarme ", 0), 0u);
}

TEST(AlarmWatch, SilenceCountsWholeSecondsBeyondItsLimit) {
    std::string error;
    AlarmWatch watch;
    watch.SetLimits(*ParseAlarmLimits("silence>30", error));
    EXPECT_FALSE(watch.Silence(30999, 0)) << "30 s is not more than 30 s";
    const auto silent = watch.Silence(31000, 0);
    ASSERT_TRUE(silent);
    EXPECT_EQ(AlarmEventText(*silent), "Nessuna risposta da 31 s (limite 30 s)");
    EXPECT_FALSE(watch.Silence(45000, 0));
    const auto answered = watch.Silence(0, 0);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->side, AlarmSide::Inside);
}
