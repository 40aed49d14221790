// The journal's lines for what happens on the link, one line an event and
// never one a measurement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/sinks.h"

TEST(Journal, SaysTheFirstAnswerASilenceOnceAndTheAnswerAfterIt) {
    std::vector<std::string> lines;
    TJournal journal([&](const std::string& line) { lines.push_back(line); }, 1000);
    const TSink sink = journal.Sink();
    const Reading reading;
    sink.OnMeasurement(reading);
    sink.OnMeasurement(reading);
    sink.OnSilence(0);
    sink.OnSilence(3000);
    sink.OnSilence(4000);
    sink.OnMeasurement(reading);
    // The device went: the next answer is said, without a silence before it.
    journal.Unanswered();
    sink.OnMeasurement(reading);
    EXPECT_EQ(lines, (std::vector<std::string>{"transmitter answers", "transmitter silent: no answer for 3 periods",
                                               "transmitter answers again", "transmitter answers"}));
}
