// What goes to a time-series database: the address it is written to, one
// line of line protocol a measurement, and how its answers are taken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/influx_text.h"

TEST(InfluxUrl, TheWritePathsOfEachDatabaseAndNothingElse) {
    const struct {
        const char* url;
        bool ok;
        bool v2 = false;
    } cases[] = {
        {"http://127.0.0.1:8086/write?db=lab", true},
        {"https://influx.example.org/write?db=lab&rp=autogen", true},
        {"http://[::1]:8086/write?db=lab", true},
        {"http://db:8086/api/v2/write?org=lab&bucket=rooms", true, true},
        {"http://vm:8428/influx/write", true},  // VictoriaMetrics needs no database
        {"http://vm:8428/influx/api/v2/write", true, true},
        {"http://proxy/influxdb/write?db=lab", true},  // a proxy's prefix
        {"http://db:8086/write", false},                      // no database
        {"http://db:8086/api/v2/write?org=lab", false},       // no bucket
        {"http://db:8086/api/v2/write?org=&bucket=b", false},
        {"http://db:8086/write?db=lab&precision=s", false},   // our times are nanoseconds
        {"http://user:pw@db:8086/write?db=lab", false},       // a password in the address
        {"ftp://db/write?db=lab", false},
        {"http://db:0/write?db=lab", false},
        {"http://db:99999/write?db=lab", false},
        {"http://db:/write?db=lab", false},
        {"http://db:8086/query?db=lab", false},
        {"http://db 1:8086/write?db=lab", false},
        {"http://db:8086/write?db=lab#x", false},
        {"http://:8086/write?db=lab", false},
        {"http://[::1/write?db=lab", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::string why;
        const auto u = ParseInfluxUrl(c.url, why);
        EXPECT_EQ(u.has_value(), c.ok) << c.url << ": " << why;
        if (!u) {
            EXPECT_FALSE(why.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(u->url, c.url);
        EXPECT_EQ(u->v2, c.v2) << c.url;
    }
}

TEST(InfluxLine, TheNodeTheValuesTheNumberAndTheMeasurementsOwnTime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        Reading reading;
        const char* line;
    } cases[] = {
        {"a frame", {1797385624405, 21.75f, 45.6f, std::nullopt},
         "ostrel,node=room1 temperature=21.75,humidity=45.6,dew_point=9.49,seq=41i 1797385624405000000\n"},
        {"a value line", {1797385624406, 23.5f, std::nullopt, std::nullopt},
         "ostrel,node=room1 temperature=23.5,seq=41i 1797385624406000000\n"},
        {"below zero, before 1970", {-1500, -0.5f, 100.f, std::nullopt},
         "ostrel,node=room1 temperature=-0.5,humidity=100,dew_point=-0.5,seq=41i -1500000000\n"},
        {"a value that is no number is left out", {1000, nan, 50.f, std::nullopt},
         "ostrel,node=room1 humidity=50,seq=41i 1000000000\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(InfluxLine(c.reading, "room1", 41), c.line) << c.what;
}

TEST(InfluxAnswer, WrittenRetriedRefusedOrTheLineIsAtFault) {
    const struct {
        long status;
        const char* body;
        InfluxAnswer answer;
    } cases[] = {
        {204, "", InfluxAnswer::Written},
        {0, "", InfluxAnswer::Retry},  // no answer at all
        {500, "", InfluxAnswer::Retry},
        {503, "", InfluxAnswer::Retry},
        {429, "", InfluxAnswer::Retry},
        {408, "", InfluxAnswer::Retry},
        {400, R"({"error":"partial write: field type conflict: input field \"dew_point\" on measurement \"ostrel\" is type float, already exists as type string dropped=1"})",
         InfluxAnswer::BadLine},
        {400, R"({"error":"unable to parse 'x': missing fields"})", InfluxAnswer::BadLine},
        {422, R"({"code":"unprocessable entity","message":"failure writing points: points beyond retention policy"})",
         InfluxAnswer::BadLine},
        {413, "", InfluxAnswer::BadLine},
        {400, R"({"error":"database is required"})", InfluxAnswer::Refused},
        {404, R"({"error":"database not found: \"lab\""})", InfluxAnswer::Refused},
        {401, R"({"code":"unauthorized","message":"unauthorized access"})", InfluxAnswer::Refused},
        {403, "", InfluxAnswer::Refused},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyInfluxAnswer(c.status, c.body), c.answer) << c.status << " " << c.body;
}

TEST(InfluxAnswer, TheDatabasesWordsOnOneShortLine) {
    EXPECT_EQ(InfluxWords(R"({"error":"database not found: \"lab\""})"), "database not found: \"lab\"");
    EXPECT_EQ(InfluxWords(R"({"code":"invalid","message":"no such bucket"})"), "no such bucket");
    EXPECT_EQ(InfluxWords("cannot parse line\nat 3\n"), "cannot parse line at 3");
    EXPECT_EQ(InfluxWords(std::string(500, 'x'), 10), "xxxxxxxxxx...");
}
