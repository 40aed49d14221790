#pragma once
// Limits that the user sets for a run: a high and a low limit for each
// quantity and a longest silence. A crossing is raised once when a value goes
// beyond a limit (or, with a delay, once it has stayed beyond that long), and
// cleared once when a value is back inside by the limit's hysteresis; the
// owner shows, notifies and records each.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class AlarmQuantity { Temperature, Humidity, Silence };

// The four value limits, in the order of their text.
enum class AlarmLimitId { TemperatureHigh, TemperatureLow, HumidityHigh, HumidityLow };

struct AlarmLimits {
    std::optional<double> temperatureHigh, temperatureLow;
    std::optional<double> humidityHigh, humidityLow;
    std::optional<int> silenceSeconds;
    // Per value limit: how far back inside a value must come to end the
    // alarm (none: the quantity's usual 0.5 °C or 2 %RH), and how long a
    // crossing must last before it is an alarm.
    std::array<std::optional<double>, 4> hysteresis{};
    std::array<int, 4> delaySeconds{};
    bool Any() const {
        return temperatureHigh || temperatureLow || humidityHigh || humidityLow || silenceSeconds;
    }
    std::optional<double> Value(AlarmLimitId id) const;
    double Hysteresis(AlarmLimitId id) const;
};

constexpr double kTemperatureHysteresis = 0.5;  // °C
constexpr double kHumidityHysteresis = 2;       // %RH
constexpr int kLongestAlarmDelay = 86400;       // s

// "T>30,T<5,RH>60,silence>30": items in any order, each at most once, spaces
// allowed around them, a full stop as decimal point. A value limit may add a
// hysteresis and a delay in seconds: "T>21~0.3@60s". "" gives no limits.
// None, with `error` naming the item at fault, for anything else.
std::optional<AlarmLimits> ParseAlarmLimits(std::string_view text, std::string& error);
// The same form back ("T>30~0.3@60s,T<5,RH>60,silence>30").
std::string AlarmLimitsText(const AlarmLimits& limits);
// The shortest text that reads back as the same number, a full stop whatever
// the locale: "30.125", "83.144", "1e+300".
std::string ShortestText(double v);
// For a report, every hysteresis and delay said: "T>30 (isteresi 0.3 °C,
// ritardo 60 s), T<5 (isteresi 0.5 °C), silenzio oltre 30 s"; "nessuno".
std::string AlarmLimitsInWords(const AlarmLimits& limits);

enum class AlarmSide { Inside, Above, Below };

struct AlarmEvent {
    AlarmQuantity quantity = AlarmQuantity::Temperature;
    AlarmSide side = AlarmSide::Inside;  // Inside: back within the limits
    AlarmSide was = AlarmSide::Inside;   // the side before
    double value = 0;                    // the value (seconds for silence)
    double limit = 0;                    // the limit crossed (or the one left behind)
    std::int64_t when = 0;               // ms since the epoch
    // An alarm raised: when its excursion began, at the first value beyond
    // the limit (earlier than `when` by the delay it had to last); else `when`.
    std::int64_t since = 0;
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
    // The wall clock was set by `byMs`: a delay under way moves with it.
    void ShiftClock(std::int64_t byMs) {
        for (State& s : state_) s.pendingSince += byMs;
    }
    // Takes a quantity back inside without an event (nothing to watch any more).
    void Forget(AlarmQuantity quantity);
    void ForgetAll();
    AlarmSide Side(AlarmQuantity quantity) const { return state_[static_cast<int>(quantity)].side; }
    bool AnyCrossed() const;
    // What is crossed, each with the newest value: "T>21 (21.3 °C)",
    // "RH<20 (15 %RH), silence>30 (45 s)"; "" when nothing is.
    std::string CrossedText() const;
    struct Crossed {
        AlarmQuantity quantity;
        std::string what;   // "T>21", "silence>30"
        std::string value;  // "21.3 °C", "45 s"
        std::int64_t when;  // of that value
    };
    // The same, one by one.
    std::vector<Crossed> CrossedNow() const;

private:
    struct State {
        AlarmSide side = AlarmSide::Inside;
        AlarmSide pending = AlarmSide::Inside;  // beyond a delayed limit, not yet an alarm
        std::int64_t pendingSince = 0;
        double latest = 0;
        std::int64_t latestWhen = 0;
    };
    std::optional<AlarmEvent> Check(AlarmQuantity quantity, double value, std::int64_t when);
    AlarmLimits limits_;
    State state_[3];
};

// "Temperatura 31.2 °C sopra il limite di 30 °C", "Umidità 58.1 %RH di nuovo
// entro i limiti", "Nessuna risposta da 31 s (limite 30 s)".
std::string AlarmEventText(const AlarmEvent& event);
// The same as one English line for a journal: "alarm: temperature 31.2 °C
// above the limit of 30 °C", "alarm over: humidity 58.1 %RH back within the
// limits", "alarm: no answer for 31 s (limit 30 s)".
std::string AlarmJournalLine(const AlarmEvent& event);
// The event as a line of the recording, CRLF included: one quoted field that
// no reader takes for a measurement, with the local time of the event:
// "# allarme 2026-12-13T05:00:01+01:00: Temperatura 31.2 °C sopra il limite di 30 °C";
// a delayed alarm adds when its excursion began, to the millisecond:
// "…di 30 °C, oltre il limite dal 2026-12-13T04:59:01.250+01:00".
std::string AlarmEventLine(const AlarmEvent& event);
// Such a line read back (its line end, if any, aside): the quantity, the
// side crossed (Inside for an end), value, limit, time and the excursion's
// start (the time, on a line without one); none for any
// other line and for the silence's events, which no chart shows.
std::optional<AlarmEvent> ParseAlarmEventLine(std::string_view line);

