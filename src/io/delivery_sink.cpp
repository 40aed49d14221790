// Apart from the other sinks: it calls the publisher and the database writer,
// which each program links its own way (at start, or at the first request).
#include "io/sinks.h"

TSink DeliverySink(TMqttPublisher* publisher, TInfluxWriter* database, std::function<bool()> linkOpen) {
    TSink sink;
    if (publisher == nullptr && database == nullptr) return sink;
    sink.OnMeasurement = [publisher, database, linkOpen](const Reading& reading) {
        if (publisher != nullptr) {
            publisher->SetAvailable(linkOpen());
            publisher->Publish(reading);
        }
        if (database != nullptr) database->Write(reading);
    };
    if (publisher == nullptr) return sink;
    sink.OnSilence = [publisher, linkOpen](std::int64_t silentMs) {
        publisher->SetAvailable(silentMs == 0 && linkOpen());
    };
    sink.OnAlarm = [publisher](const AlarmEvent& event) { publisher->Alarm(event); };
    sink.OnAlarmConfirmed = [publisher](const AlarmConfirmation& c) { publisher->AlarmConfirmed(c); };
    return sink;
}
