// Alarms waiting for a person's confirmation: what waits, what a confirmation
// takes, its note line read back, and what the title says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/alarm_acks.h"
#include "core/civil_time.h"

namespace {
// Checks how TAlarmAcks gathers the events AlarmWatch raises into a list of alarms waiting to be
// confirmed, what a confirmation needs and takes, how its note line round-trips through
// AlarmConfirmedLine and ParseAlarmConfirmedLine, and what AlarmTitleText shows. The fixture owns
// one watch and one ack list. Every reading goes to the watch first, and only an event the watch
// returns reaches the list, so a reading that changes no side leaves the acks alone. Times are
// milliseconds from t0, and one test second is 1000 ms.
constexpr std::int64_t t0 = 1765000000000;

class AlarmAcks : public ::testing::Test {
protected:
    // The zone is set, and tzset is called so the C library rereads it, before any test formats a
    // time; the title test expects Rome's local 06:46:40 for t0.
    void SetUp() override {
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
    AlarmWatch watch;
    TAlarmAcks acks;
    void Limits(const char* text) {
        std::string error;
        watch.SetLimits(*ParseAlarmLimits(text, error));
    }
    void Temperature(double v, int s) {
        // A reading that leaves the watch's side unchanged returns no event, and then the acks are
        // not called at all.
        if (const auto e = watch.Temperature(v, t0 + 1000LL * s)) acks.Event(*e);
    }
    // silentS is how long nothing has answered, in seconds; it reaches the watch in milliseconds.
    void Silence(int silentS, int s) {
        if (const auto e = watch.Silence(1000LL * silentS, t0 + 1000LL * s)) acks.Event(*e);
    }
};
}  // namespace

TEST_F(AlarmAcks, EachLimitWaitsOnceCountingItsTimesUntilConfirmed) {
    Limits("T>21,T<5,silence>10");
    Temperature(22, 0);  // T>21 raised
    Temperature(20, 1);  // over
    Temperature(22, 2);  // raised again before anyone confirmed
    Silence(11, 3);
    // T<5 never crossed, so there are two entries; the second raise of T>21 counts on its existing
    // entry instead of adding one.
    ASSERT_EQ(acks.Waiting().size(), 2u);
    EXPECT_EQ(acks.Waiting()[0].what, "T>21");
    EXPECT_EQ(acks.Waiting()[0].times, 2);
    EXPECT_EQ(acks.Waiting()[0].since, t0) << "since the first excursion";
    // on is true because the 22 read at second 2 still holds T>21 crossed.
    EXPECT_TRUE(acks.Waiting()[0].on);
    EXPECT_EQ(acks.Waiting()[1].what, "silence>10");

    const struct {
        const char* name;
        const char* by;
        const char* comment;
        const char* why;
    } refused[] = {
        {"no note", "mario", "", "no comment given"},
        {"a note of blanks and line breaks", "mario", " \r\n\t ", "no comment given"},
        {"no name", "", "porta chiusa", "no name given"},
    };
    // Each refusal must fill why and leave both alarms waiting; a comment made only of blanks and
    // line breaks counts as no comment.
    for (const auto& r : refused) {
        std::string why;
        EXPECT_FALSE(acks.Confirm(t0 + 5000, r.by, "MQTT", r.comment, why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
        EXPECT_EQ(acks.Waiting().size(), 2u) << r.name << ": still waiting";
    }
    std::string why;
    // One confirmation takes every waiting alarm at once, so its alarms list holds both and
    // nothing waits afterwards.
    const auto c = acks.Confirm(t0 + 6000, "mario", "finestra", "porta chiusa", why);
    ASSERT_TRUE(c) << why;
    EXPECT_EQ(c->alarms.size(), 2u);
    EXPECT_FALSE(acks.AnyWaiting());
    EXPECT_FALSE(acks.Confirm(t0 + 7000, "mario", "finestra", "ancora", why)) << "nothing waits";
    ASSERT_EQ(acks.Confirmations().size(), 1u);

    // A crossing that goes on after its confirmation does not wait again; the next one does.
    Temperature(23, 8);
    // 23 is still above the limit crossed at second 2, so the watch returns no event; only a
    // return at 20 followed by a new crossing at 22 makes T>21 wait again.
    EXPECT_FALSE(acks.AnyWaiting());
    Temperature(20, 9);
    Temperature(22, 10);
    EXPECT_TRUE(acks.Waits("T>21"));
}

TEST_F(AlarmAcks, ConfirmationsKeptForTheReportAreBoundedAndTheLossCounted) {
    Limits("T>21");
    // Each round raises T>21, brings it back and confirms it, which gives kKeptConfirmations + 3
    // confirmations: the kept list stops at its bound and the three beyond it are counted by
    // ConfirmationsLetGo.
    for (std::size_t i = 0; i < TAlarmAcks::kKeptConfirmations + 3; ++i) {
        Temperature(22, static_cast<int>(2 * i));
        Temperature(20, static_cast<int>(2 * i + 1));
        std::string why;
        ASSERT_TRUE(acks.Confirm(t0 + 1000LL * (2 * i + 1), "mario", "finestra", "visto", why)) << why;
    }
    EXPECT_EQ(acks.Confirmations().size(), TAlarmAcks::kKeptConfirmations);
    EXPECT_EQ(acks.ConfirmationsLetGo(), 3u);
}

TEST(AckText, CleanedToOneLineOfValidUtf8AtMostItsLength) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  porta chiusa  ", "porta chiusa"},
        {"riga\r\nnuova\tqui", "riga  nuova qui"},
        {"umidit\xC3\xA0 ok", "umidit\xC3\xA0 ok"},
        {"bad \xC3 byte \xFF end", "bad \xEF\xBF\xBD byte \xEF\xBF\xBD end"},
        {"overlong \xC0\xAF and surrogate \xED\xA0\x80", "overlong \xEF\xBF\xBD\xEF\xBF\xBD and surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string(499, 'a') + "\xC3\xA0", std::string(499, 'a')},  // cut before a character, never in it
        {std::string(600, 'b'), std::string(500, 'b')},
    };
    // Outer blanks are trimmed, and CR, LF and tab each become one space. Each byte that is not
    // valid UTF-8 becomes the three-byte replacement character U+FFFD, so the overlong pair gives
    // two and the surrogate gives three. The cap is 500 bytes: 499 bytes followed by a two-byte
    // character gives 499, because the character would end at byte 501.
    for (const auto& c : cases) EXPECT_EQ(CleanAckText(c.in), c.out) << c.in;
}

TEST_F(AlarmAcks, TheNoteLineReadsBackWhateverTheCommentSays) {
    Limits("T>21,RH>60");
    Temperature(22, 0);
    Temperature(20, 1);
    Temperature(22, 2);
    // RH>60 joins as a second waiting alarm, raised once, after T>21, which was raised twice.
    if (const auto e = watch.Humidity(70, t0 + 3000)) acks.Event(*e);
    const std::string comments[] = {
        "porta chiusa dal portiere",
        "virgolette \"doppie\", virgole, e due punti: qui; nota: finta",
        "cella (3): lato nord",
        "umidit\xC3\xA0 \xE2\x80\x94 ok",
    };
    for (const std::string& comment : comments) {
        // Each comment confirms a copy, because a confirmation empties the waiting list and every
        // comment needs the same two alarms.
        TAlarmAcks copy = acks;
        std::string why;
        const auto c = copy.Confirm(t0 + 9000, "qa(ufficio): x", "MQTT", comment, why);
        ASSERT_TRUE(c) << why;
        const std::string line = AlarmConfirmedLine(*c);
        // The line ends in CRLF, like the recording's other rows.
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const auto back = ParseAlarmConfirmedLine(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->when, t0 + 9000);
        EXPECT_EQ(back->by, "qa_ufficio__ x") << "brackets and colons of a name are not the note's own";
        EXPECT_EQ(back->via, "MQTT");
        // The comments hold quotes, commas, colons, semicolons, a false "nota:" marker and
        // multibyte text. Each must come back unchanged, so none of these characters may be taken
        // as part of the line's own structure.
        EXPECT_EQ(back->comment, comment) << line;
        ASSERT_EQ(back->alarms.size(), 2u) << line;
        EXPECT_EQ(back->alarms[0].what, "T>21");
        EXPECT_EQ(back->alarms[0].since, t0);
        EXPECT_EQ(back->alarms[0].times, 2);
        EXPECT_EQ(back->alarms[1].what, "RH>60");
        EXPECT_EQ(back->alarms[1].times, 1);
    }
    // None of these is a confirmation line: an alarm line, a confirmation with nothing after its
    // marker, one whose time is not a timestamp, and a data row.
    for (const char* other : {"\"# allarme 2025-12-06T06:46:40+01:00: Temperatura 22 °C sopra il limite di 21 °C\"",
                              "\"# allarme confermato \"", "\"# allarme confermato ieri da x (y): T>21; nota: z\"",
                              "2025-12-06T06:46:40+01:00,22,50"})
        EXPECT_FALSE(ParseAlarmConfirmedLine(other)) << other;
}

TEST_F(AlarmAcks, TheTitleSaysWhatWaitsAndNeverAnOldValueAsThePresent) {
    Limits("T>21,silence>10");
    Temperature(22.5, 0);
    const std::int64_t now = t0 + 60000;
    // With no reason given, the value is shown without its time.
    EXPECT_EQ(AlarmTitleText(watch, acks, "", now), "ALLARME T>21 (22.5 °C) da confermare");
    // The device gone: the value is the last one, with its time (06:46:40 in Rome).
    EXPECT_EQ(AlarmTitleText(watch, acks, "dispositivo scollegato", now),
              "ALLARME T>21 (22.5 °C alle 06:46:40, dispositivo scollegato) da confermare");
    // A silence of 25 s at second 30 raises silence>10, which follows T>21 in the title with its
    // own length.
    Silence(25, 30);
    EXPECT_EQ(AlarmTitleText(watch, acks, "nessuna risposta", now),
              "ALLARME T>21 (22.5 °C alle 06:46:40, nessuna risposta) da confermare, silence>10 (25 s) da confermare");
    Silence(40, 45);
    EXPECT_NE(AlarmTitleText(watch, acks, "nessuna risposta", now).find("silence>10 (40 s)"), std::string::npos)
        << "the silence's length goes on";
    // A day later the time carries its date.
    EXPECT_NE(AlarmTitleText(watch, acks, "dispositivo scollegato", now + 86400000LL).find("alle 06/12/2025 06:46:40"),
              std::string::npos);
    std::string why;
    // Confirming takes both alarms. They stay crossed, so the title still names them but no longer
    // asks for confirmation.
    ASSERT_TRUE(acks.Confirm(now, "mario", "finestra", "visto", why));
    EXPECT_EQ(AlarmTitleText(watch, acks, "", now), "ALLARME T>21 (22.5 °C), silence>10 (40 s)");
    Temperature(20, 50);  // over, then again and over before anyone confirms
    Temperature(22, 51);
    Temperature(20, 52);
    Silence(0, 52);
    // At second 52 nothing is crossed, yet the raise at second 51 came after the confirmation and
    // still waits, so the title shows only what waits.
    EXPECT_EQ(AlarmTitleText(watch, acks, "", now), "DA CONFERMARE T>21");
}
