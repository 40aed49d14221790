#pragma once
// Limits that the user sets for a run: a high and a low limit for each
// quantity and a longest silence. A crossing is raised once when a value goes
// beyond a limit, and cleared once when a value is back inside; the owner
// shows, notifies and records each.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class AlarmQuantity { Temperature, Humidity, Silence };

struct AlarmLimits {
    std::optional<double> temperatureHigh, temperatureLow;
    std::optional<double> humidityHigh, humidityLow;
    std::optional<int> silenceSeconds;
    bool Any() const {
        return temperatureHigh || temperatureLow || humidityHigh || humidityLow || silenceSeconds;
    }
};

// "T>30,T<5,RH>60,silence>30": items in any order, each at most once, spaces
// allowed around them, a full stop as decimal point. "" gives no limits.
// None, with `error` naming the item at fault, for anything else.
std::optional<AlarmLimits> ParseAlarmLimits(std::string_view text, std::string& error);
// The same form back ("T>30,T<5,RH>60,silence>30").
std::string AlarmLimitsText(const AlarmLimits& limits);

enum class AlarmSide { Inside, Above, Below };

struct AlarmEvent {
    AlarmQuantity quantity = AlarmQuantity::Temperature;
    AlarmSide side = AlarmSide::Inside;  // Inside: back within the limits
    AlarmSide was = AlarmSide::Inside;   // the side before
    double value = 0;                    // the value (seconds for silence)
    double limit = 0;                    // the limit crossed (or the one left behind)
    std::int64_t when = 0;               // ms since the epoch
};

class AlarmWatch {
public:
    // New limits start with every quantity inside.
    void SetLimits(const AlarmLimits& limits);
    const AlarmLimits& Limits() const { return limits_; }
    // A value that arrived at `when`: an event when it crosses a limit or
    // comes back inside. A value that is not a number changes nothing.
    std::optional<AlarmEvent> Temperature(double value, std::int64_t when);
    std::optional<AlarmEvent> Humidity(double value, std::int64_t when);
    // Nobody has answered for `silentMs`.
    std::optional<AlarmEvent> Silence(std::int64_t silentMs, std::int64_t when);
    // Takes a quantity back inside without an event (nothing to watch any more).
    void Forget(AlarmQuantity quantity) { side_[static_cast<int>(quantity)] = AlarmSide::Inside; }
    AlarmSide Side(AlarmQuantity quantity) const { return side_[static_cast<int>(quantity)]; }
    bool AnyCrossed() const;

private:
    std::optional<AlarmEvent> Check(AlarmQuantity quantity, double value, std::optional<double> high,
                                    std::optional<double> low, std::int64_t when);
    AlarmLimits limits_;
    AlarmSide side_[3] = {AlarmSide::Inside, AlarmSide::Inside, AlarmSide::Inside};
};

// "Temperatura 31.2 °C sopra il limite di 30 °C", "Umidità 58.1 %RH di nuovo
// entro i limiti", "Nessuna risposta da 31 s (limite 30 s)".
std::string AlarmEventText(const AlarmEvent& event);
// The event as a line of the recording, CRLF included: one quoted field that
// no reader takes for a measurement, with the local time of the event:
// "# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.2 °C sopra il limite di 30 °C"
std::string AlarmEventLine(const AlarmEvent& event);
