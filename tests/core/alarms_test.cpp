// Alarm limits from their text, and the crossings they raise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/alarms.h"
#include "test_zone.h"

// Checks ParseAlarmLimits and AlarmLimitsText, which turn limit text into AlarmLimits and back,
// and AlarmWatch, which keeps a side for each quantity and returns an AlarmEvent only when a
// reading changes that side. Limit text is a comma-separated list of items. Each item is a
// quantity and a direction, with an optional hysteresis after '~' and an optional delay after '@';
// silence takes neither. AlarmEventLine writes events as quoted comment lines, and
// ParseAlarmEventLine reads them back and must refuse any other line.
TEST(AlarmLimits, ReadFromTheirText) {
    std::string error;
    // Blanks around items and lower-case quantity names are accepted.
    const auto all = ParseAlarmLimits(" T>30 , t<-5.5,RH>60,rh<20, silence>30 ", error);
    ASSERT_TRUE(all) << error;
    EXPECT_EQ(all->temperatureHigh, 30.0);
    EXPECT_EQ(all->temperatureLow, -5.5);
    EXPECT_EQ(all->humidityHigh, 60.0);
    EXPECT_EQ(all->humidityLow, 20.0);
    EXPECT_EQ(all->silenceSeconds, 30);
    EXPECT_EQ(ParseAlarmLimits(AlarmLimitsText(*all), error)->temperatureLow, -5.5) << "the text reads back";

    // Blank text gives limits with nothing set, not an error.
    const auto none = ParseAlarmLimits("  ", error);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Any());
}

// Limits exactly a hysteresis apart are not both on at once: taken.
TEST(AlarmLimits, LimitsAHysteresisApartAreTaken) {
    // The default hysteresis is 0.5 for temperature and 2 for humidity, so gaps of exactly 0.5 and
    // 2 are allowed; with an explicit ~0.2 on both limits, a 0.2 gap is allowed.
    std::string error;
    for (const char* text : {"T<20,T>20.5", "T<20~0.2,T>20.2~0.2", "RH<40,RH>42", "T<5,T>30"})
        EXPECT_TRUE(ParseAlarmLimits(text, error)) << text << ": " << error;
}

TEST(AlarmLimits, TheirTextKeepsEveryLimitAsGiven) {
    // Decimals, exponent form, an explicit ~0 kept apart from the default, and a delay with its s
    // all come back as written. Each list is already in the text's own order: temperature high,
    // temperature low, humidity.
    for (const char* given : {"T>30.25", "T>30.125", "T>1e+300", "T<-5.55", "RH>60.01", "RH<0.1", "silence>86400",
                              "T>21~0.3@60s", "T>21~0", "RH<20@5s", "T>21,T<18~0.25,RH>70@86400s"}) {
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
    // Limits run from -40.00 up to 100.00 in steps of 0.07. Each is set as both the temperature
    // high and the humidity low. The float of the limit may differ from the double in its last
    // bits, yet it must not cross, while a hundredth beyond must. Each step uses a fresh watch, so
    // no side carries over from one step to the next.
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
    // An empty item, including one after a trailing comma, is quoted as "". A repeated limit is
    // named by its second item. A letter O in place of zero, nan and an unknown quantity are
    // refused. Silence takes only '>' with whole positive seconds. A low limit above the high one
    // is named as T (31). A hysteresis must be one non-negative number. A delay must be one whole
    // count of seconds up to 86400, written with s or with no unit.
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
                                            {"T>30,T<31", "T (31)"},
                                            {"T>21~", "\"T>21~\""},
                                            {"T>21~-1", "\"T>21~-1\""},
                                            {"T>21~x", "\"T>21~x\""},
                                            {"T>21~1~2", "\"T>21~1~2\""},
                                            {"RH<20@", "\"RH<20@\""},
                                            {"RH<20@1.5s", "\"RH<20@1.5s\""},
                                            {"RH<20@-1", "\"RH<20@-1\""},
                                            {"RH<20@86401s", "\"RH<20@86401s\""},
                                            {"RH<20@5@5", "\"RH<20@5@5\""},
                                            {"T>21@5m", "\"T>21@5m\""},
                                            {"silence>30~1", "\"silence>30~1\""},
                                            {"silence>30@5s", "\"silence>30@5s\""},
                                            // A decimal comma: the comma separates limits.
                                            {"T>21,5", "con il punto (T>21.5)"},
                                            {"RH<20,5,T>30", "\"RH<20,5\""},
                                            // Limits closer than a hysteresis: both alarms at once.
                                            {"T<20~0.5,T>20.2", "si sovrappongono"},
                                            {"RH<40,RH>41", "si sovrappongono"},
                                            {"T<20~0.1,T>20.2~0.3", "l'isteresi (0.3)"}}) {
        std::string error;
        EXPECT_FALSE(ParseAlarmLimits(c.text, error)) << c.text;
        // Only part of each error is checked. For the decimal comma, one case must suggest the
        // point form T>21.5 and the other must quote the item with its comma. Overlapping limits
        // are reported as overlapping, and in one case by the hysteresis that decides.
        EXPECT_NE(error.find(c.named), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(AlarmWatch, RaisesOncePerCrossingAndOnceWhenBack) {
    // UTC, so the event line's time carries +00:00.
    ScopedZone utc("UTC");
    std::string error;
    AlarmWatch watch;
    // ~0 turns hysteresis off, so a reading just past a limit crosses and a reading on it counts
    // as inside.
    watch.SetLimits(*ParseAlarmLimits("T>30~0,T<5~0", error));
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
    // The last value is inside, so nothing is crossed.
    EXPECT_FALSE(watch.AnyCrossed());
    EXPECT_FALSE(watch.Humidity(99, t)) << "no humidity limit";

    watch.SetLimits(*ParseAlarmLimits("RH>60~0", error));
    // The reading reuses t, the last step's time, base plus 9000 ms, which the line below shows as
    // 14:03:16 UTC.
    const auto up = watch.Humidity(61.5, t);
    ASSERT_TRUE(up);
    // Values are written without trailing zeros, 60 and not 60.0.
    EXPECT_EQ(AlarmEventText(*up), "Umidità 61.5 %RH sopra il limite di 60 %RH");
    EXPECT_EQ(AlarmEventLine(*up), "\"# allarme 2025-12-11T14:03:16+00:00: Umidità 61.5 %RH sopra il limite di 60 %RH\"\r\n");
    EXPECT_TRUE(watch.AnyCrossed());
    const auto back = watch.Humidity(59, t + 1000);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->was, AlarmSide::Above);
    EXPECT_EQ(back->limit, 60.0) << "the limit left behind";
    EXPECT_EQ(AlarmEventText(*back), "Umidità 59 %RH di nuovo entro i limiti");
    // The end line begins with its own marker instead of the alarm marker.
    EXPECT_EQ(AlarmEventLine(*back).rfind("\"# fine allarme ", 0), 0u);
}

TEST(AlarmWatch, SilenceCountsWholeSecondsBeyondItsLimit) {
    std::string error;
    AlarmWatch watch;
    watch.SetLimits(*ParseAlarmLimits("silence>30", error));
    // Silence is compared in whole seconds: 30999 ms is 30 s, which is not beyond 30, and 31000 ms
    // is 31 s, which crosses.
    EXPECT_FALSE(watch.Silence(30999, 0)) << "30 s is not more than 30 s";
    const auto silent = watch.Silence(31000, 0);
    ASSERT_TRUE(silent);
    EXPECT_EQ(AlarmEventText(*silent), "Nessuna risposta da 31 s (limite 30 s)");
    // Once silence has crossed, a longer one returns no event; a silence of zero, meaning an
    // answer, brings it back inside.
    EXPECT_FALSE(watch.Silence(45000, 0));
    const auto answered = watch.Silence(0, 0);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->side, AlarmSide::Inside);
}

TEST(AlarmLimits, SpacesAroundHysteresisAndDelayAndTheirDefaults) {
    std::string error;
    // Spaces around '~' and '@' are accepted, and a delay without a unit is taken as seconds. The
    // text is rebuilt as temperature high, temperature low, humidity, whatever order was given.
    const auto limits = ParseAlarmLimits("T>21 ~ 0.3 @ 60 s, RH<20 @5, T<10", error);
    ASSERT_TRUE(limits) << error;
    EXPECT_EQ(AlarmLimitsText(*limits), "T>21~0.3@60s,T<10,RH<20@5s");
    EXPECT_EQ(limits->Hysteresis(AlarmLimitId::TemperatureHigh), 0.3);
    EXPECT_EQ(limits->Hysteresis(AlarmLimitId::TemperatureLow), 0.5) << "the usual hysteresis of temperature";
    EXPECT_EQ(limits->Hysteresis(AlarmLimitId::HumidityLow), 2.0) << "the usual hysteresis of humidity";
}

// Each case: limits, then values at whole seconds with what each one does:
// '.' nothing, 'A' crosses above, 'B' crosses below, 'I' back inside.
TEST(AlarmWatch, HysteresisAndDelayKeepAHoveringValueFromFlapping) {
    struct Step {
        std::int64_t second;
        double value;
    };
    struct Case {
        const char* name;
        const char* limits;
        std::vector<Step> steps;
        const char* expected;
        // A delayed alarm's excursion: the second of its first value beyond
        // the limit; none given, each alarm began where it was raised.
        std::vector<std::int64_t> began = {};
    };
    // With T>21 and the usual 0.5, readings of 20.9 and 20.6 leave the side above, and only 20.5,
    // the limit minus the hysteresis, brings it back. With RH<40 and 2, a reading of 40 is inside,
    // 39.99 crosses below, and only 42 returns.
    const std::vector<Case> cases{
        {"hovering at the limit, usual hysteresis", "T>21",
         {{0, 20.9}, {1, 21.1}, {2, 20.9}, {3, 21.1}, {4, 20.6}, {5, 20.5}, {6, 21.1}}, ".A...IA"},
        {"hovering at the limit without hysteresis", "T>21~0", {{0, 20.9}, {1, 21.1}, {2, 20.9}, {3, 21.1}}, ".AIA"},
        {"slow drift down and back", "RH<40",
         {{0, 41}, {1, 40.5}, {2, 40}, {3, 39.99}, {4, 39}, {5, 40}, {6, 41.99}, {7, 42}}, "...B...I"},
        {"a crossing shorter than the delay, twice", "T>21@60s",
         {{0, 21.5}, {30, 21.6}, {59, 21.2}, {60, 20.9}, {61, 21.5}, {120, 21.5}, {121, 21.4}}, "......A", {61}},
        {"a crossing longer than the delay; its end is not delayed", "T>21@60s",
         {{0, 22}, {59, 22}, {60, 22}, {61, 20}}, "..AI", {0}},
        {"not a number changes nothing", "T>21", {{0, 22}, {1, NAN}, {2, 20}}, "A.I"},
        {"straight across both limits", "T>30,T<5", {{0, 31}, {1, 4}, {2, 5.4}, {3, 5.5}}, "AB.I"},
        {"across to a delayed low limit", "T>30,T<5@10s", {{0, 31}, {1, 4}, {5, 4}, {11, 4}}, "AI.B", {0, 1}},
    };
    // A delayed limit raises once readings have stayed beyond it for the delay. The run begun at
    // second 0 is dropped by 20.9 at second 60, and the run from second 61 raises at 121. The end
    // of an alarm is not delayed: 20 at second 61 follows the raise at 60. In the last case, 4 at
    // second 1 ends the high alarm at once, and the low alarm raises at second 11, ten seconds
    // after its run began.
    for (const Case& c : cases) {
        std::string error;
        AlarmWatch watch;
        watch.SetLimits(*ParseAlarmLimits(c.limits, error));
        std::string did;
        std::vector<std::int64_t> began;
        // The quantity comes from the first letter of the limit text, so every case keeps to a
        // single quantity.
        const bool temperature = c.limits[0] == 'T';
        for (const Step& s : c.steps) {
            const std::int64_t when = 1765461787000 + s.second * 1000;
            const auto e = temperature ? watch.Temperature(s.value, when) : watch.Humidity(s.value, when);
            // '.' means no event; otherwise the letter is the side the reading moved to.
            did += !e ? '.' : e->side == AlarmSide::Above ? 'A' : e->side == AlarmSide::Below ? 'B' : 'I';
            if (e) {
                EXPECT_EQ(e->when, when) << c.name;
                if (e->side == AlarmSide::Inside) {
                    EXPECT_EQ(e->since, when) << c.name;
                } else {
                    // The raise's start is stored in whole seconds from the base, to be matched
                    // against the step seconds.
                    began.push_back((e->since - 1765461787000) / 1000);
                }
                // Read back from the recording's line, the excursion's start too.
                const auto back = ParseAlarmEventLine(AlarmEventLine(*e));
                ASSERT_TRUE(back) << AlarmEventLine(*e);
                EXPECT_EQ(back->since, e->since) << AlarmEventLine(*e);
            }
        }
        EXPECT_EQ(did, c.expected) << c.name;
        if (c.began.empty()) {
            // a counts raises in order; when began is empty, each raise's run must start at that
            // same step's second.
            for (std::size_t i = 0, a = 0; i < did.size(); ++i) {
                if (did[i] == 'A' || did[i] == 'B') {
                    EXPECT_EQ(began.at(a++), c.steps[i].second) << c.name;
                }
            }
        } else {
            EXPECT_EQ(began, c.began) << c.name;
        }
    }
}

TEST(AlarmWatch, SaysWhatIsCrossedWithTheNewestValues) {
    std::string error;
    AlarmWatch watch;
    watch.SetLimits(*ParseAlarmLimits("T>21,RH<20.5,silence>30", error));
    EXPECT_EQ(watch.CrossedText(), "");
    watch.Temperature(21.3, 0);
    watch.Humidity(15, 0);
    watch.Silence(45000, 0);
    // CrossedText lists crossed limits as temperature, humidity, silence, each with its newest
    // value; 21.3 crosses T>21 on the very first reading.
    EXPECT_EQ(watch.CrossedText(), "T>21 (21.3 °C), RH<20.5 (15 %RH), silence>30 (45 s)");
    // A later reading that is still above gives no event, but it updates the value shown to 21.6.
    watch.Temperature(21.6, 1000);
    EXPECT_EQ(watch.CrossedText().rfind("T>21 (21.6 °C), ", 0), 0u) << watch.CrossedText();
    watch.ForgetAll();
    EXPECT_EQ(watch.CrossedText(), "");
    EXPECT_FALSE(watch.AnyCrossed());
}

TEST(AlarmEventLine, ReadsBackAsTheEventAndNothingElseDoes) {
    ScopedZone rome("Europe/Rome");
    // The line keeps only whole seconds, so a time in whole seconds compares exactly after the
    // round trip.
    const std::int64_t when = 1765461787000;  // whole seconds, as the line keeps them
    // Fields are given in the order quantity, side, was, value, limit, when. The four events are
    // raises above and below, a move from above straight to below, and a return.
    const std::vector<AlarmEvent> events{
        {AlarmQuantity::Temperature, AlarmSide::Above, AlarmSide::Inside, 31.5, 30, when},
        {AlarmQuantity::Temperature, AlarmSide::Below, AlarmSide::Above, -5.75, -5.5, when},
        {AlarmQuantity::Humidity, AlarmSide::Below, AlarmSide::Inside, 15, 20.25, when},
        {AlarmQuantity::Humidity, AlarmSide::Inside, AlarmSide::Below, 59, 60, when},
    };
    for (const AlarmEvent& e : events) {
        const std::string line = AlarmEventLine(e);
        const auto back = ParseAlarmEventLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->quantity, e.quantity) << line;
        EXPECT_EQ(back->side, e.side) << line;
        EXPECT_EQ(back->value, e.value) << line;
        EXPECT_EQ(back->when, e.when) << line;
        // A return's limit is not compared, because a return's text carries no limit.
        if (e.side != AlarmSide::Inside) {
            EXPECT_EQ(back->limit, e.limit) << line;
        }
    }
    // Each of these is refused: a silence alarm, a start time with milliseconds, a start that is
    // not a time, a broken-row note, a data row, an alarm time that is not a timestamp, a
    // different word in place of sopra, a value that is not a number, a limit with no unit, an end
    // line without its closing words, and an empty line.
    for (const char* other : {"\"# allarme 2026-12-13T05:00:01+01:00: Nessuna risposta da 31 s (limite 30 s)\"\r\n",
                              "\"# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.5 °C sopra il limite di 30 °C, "
                              "oltre il limite dal 2026-12-13T05:00:02.000+01:00\"\r\n",
                              "\"# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.5 °C sopra il limite di 30 °C, "
                              "oltre il limite dal ieri\"\r\n",
                              "\"# riga interrotta: 2026-12-13T05:00:01+01:00,21.5\"\r\n",
                              "2026-12-13T05:00:01+01:00,21.5,45,{,F,00,RDD,1,%RH,0,T,oC,0,?\r\n",
                              "\"# allarme ieri: Temperatura 31.5 °C sopra il limite di 30 °C\"",
                              "\"# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.5 °C oltre il limite di 30 °C\"",
                              "\"# allarme 2026-12-13T05:00:01+01:00: Temperatura x °C sopra il limite di 30 °C\"",
                              "\"# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.5 °C sopra il limite di 30\"",
                              "\"# fine allarme 2026-12-13T05:00:01+01:00: Umidità 59 %RH\"", ""})
        EXPECT_FALSE(ParseAlarmEventLine(other)) << other;
}
