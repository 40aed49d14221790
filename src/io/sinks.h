#pragma once
// The sinks both programs choose from, each written once: the recording, the
// delivery to a broker and a database, and a journal of what happens. The
// window adds what shows a reading (charts and pane) and desktop notices.
#include <functional>
#include <memory>
#include <string>

#include "io/influx_writer.h"
#include "io/mqtt_publisher.h"
#include "io/pipeline.h"
#include "io/recorder.h"

// Every measurement as a CSV line; every alarm raised or ended, every step
// of the clock, a silence once it counts and the answer after it, as notes;
// while `recorder` records.
TSink RecordingSink(TRecorder& recorder);

// To the broker and the database, each where there is one: first whether
// the transmitter answers (so that a measurement never lands on a sensor
// shown unavailable), then the measurement, then to the database; alarms to
// the broker's binary sensors. `linkOpen` says whether the port is there and
// open; while it is, an answer makes the transmitter available and a silence
// unavailable.
TSink DeliverySink(TMqttPublisher* publisher, TInfluxWriter* database, std::function<bool()> linkOpen);

// What a person reading the journal needs, one line an event, never one a
// measurement: a silence once it counts, the first answer and the first after
// a silence, each step of the clock, each alarm raised and ended.
class TJournal {
public:
    TJournal(std::function<void(const std::string&)> write, std::int64_t periodMs);
    TSink Sink();
    // Nobody answers any more for a reason said already (the device lost,
    // the port not open): the next answer is said.
    void Unanswered() { state_->answering = false; }

private:
    struct State {
        std::function<void(const std::string&)> write;
        std::int64_t periodMs;
        bool answering = false;   // the last look or measurement found answers
        bool silenceSaid = false; // the journal has the silence that goes on
    };
    std::shared_ptr<State> state_;
};
