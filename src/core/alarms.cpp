#include "core/alarms.h"

#include <charconv>
#include <cmath>
#include <tuple>

#include "core/csv.h"
#include "core/numbers.h"
#include "core/readout.h"

namespace {
constexpr const char* kExample = "T>30,T<5,RH>60,silence>30";

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// The whole of `text` as a finite number; none otherwise.
std::optional<double> Number(std::string_view text) {
    const std::string s(Trimmed(text));
    if (s.empty()) return std::nullopt;
    const char* end = nullptr;
    const double v = ReadDouble(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The sign of value - limit at the hundredth that the transmitter reports:
// a float reading of 30.1 equals the limit 30.1, whatever their binary forms.
int Beyond(double value, double limit) {
    constexpr double kLargest = 1e15;  // beyond this, hundredths do not matter
    if (std::fabs(value) > kLargest || std::fabs(limit) > kLargest) return (value > limit) - (value < limit);
    const long long v = std::llround(value * 100), l = std::llround(limit * 100);
    return (v > l) - (v < l);
}

const char* Name(AlarmQuantity q) { return q == AlarmQuantity::Temperature ? "Temperatura" : "Umidità"; }
const char* Unit(AlarmQuantity q) { return q == AlarmQuantity::Temperature ? " °C" : " %RH"; }
}  // namespace

std::optional<AlarmLimits> ParseAlarmLimits(std::string_view text, std::string& error) {
    AlarmLimits limits;
    if (Trimmed(text).empty()) return limits;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trimmed(text.substr(0, comma));
        std::string quoted = "\"";
        quoted.append(item);
        quoted += '"';
        const std::size_t op = item.find_first_of("<>");
        if (op == std::string_view::npos) {
            error = quoted + " non è un limite: si scrive come " + kExample;
            return std::nullopt;
        }
        const std::string_view name = Trimmed(item.substr(0, op));
        const bool above = item[op] == '>';
        const std::optional<double> value = Number(item.substr(op + 1));
        if (!value) {
            error = quoted + ": dopo " + item[op] + " serve un numero (con il punto decimale)";
            return std::nullopt;
        }
        std::optional<double>* slot = nullptr;
        if (SameWord(name, "T")) slot = above ? &limits.temperatureHigh : &limits.temperatureLow;
        else if (SameWord(name, "RH")) slot = above ? &limits.humidityHigh : &limits.humidityLow;
        if (slot != nullptr) {
            if (slot->has_value()) {
                error = quoted + ": questo limite è già dato";
                return std::nullopt;
            }
            *slot = *value;
        } else if (SameWord(name, "silence")) {
            if (!above || *value < 1 || *value > 86400 || *value != std::floor(*value)) {
                error = quoted + ": il silenzio si scrive silence>SECONDI, da 1 a 86400";
                return std::nullopt;
            }
            if (limits.silenceSeconds) {
                error = quoted + ": questo limite è già dato";
                return std::nullopt;
            }
            limits.silenceSeconds = static_cast<int>(*value);
        } else {
            error = quoted + ": la grandezza è T, RH o silence (" + kExample + ")";
            return std::nullopt;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    for (const auto& [low, high, name] :
         {std::tuple{limits.temperatureLow, limits.temperatureHigh, "T"},
          std::tuple{limits.humidityLow, limits.humidityHigh, "RH"}})
        if (low && high && *low >= *high) {
            error = std::string("il limite basso di ") + name + " (" + ValueText(*low) +
                    ") non è sotto quello alto (" + ValueText(*high) + ")";
            return std::nullopt;
        }
    return limits;
}

std::string AlarmLimitsText(const AlarmLimits& l) {
    std::string text;
    // The shortest text that reads back as the same number: a limit given
    // as 30.125 or 1e300 stays what it was.
    const auto add = [&text](const std::optional<double>& v, const char* prefix) {
        if (!v) return;
        if (!text.empty()) text += ',';
        char number[64];
        const auto r = std::to_chars(number, number + sizeof number, *v);
        text += prefix;
        text.append(number, r.ptr);
    };
    add(l.temperatureHigh, "T>");
    add(l.temperatureLow, "T<");
    add(l.humidityHigh, "RH>");
    add(l.humidityLow, "RH<");
    if (l.silenceSeconds) add(double(*l.silenceSeconds), "silence>");
    return text;
}

void AlarmWatch::SetLimits(const AlarmLimits& limits) {
    limits_ = limits;
    for (AlarmSide& side : side_) side = AlarmSide::Inside;
}

bool AlarmWatch::AnyCrossed() const {
    for (AlarmSide side : side_)
        if (side != AlarmSide::Inside) return true;
    return false;
}

std::optional<AlarmEvent> AlarmWatch::Check(AlarmQuantity quantity, double value, std::optional<double> high,
                                            std::optional<double> low, std::int64_t when) {
    if (std::isnan(value)) return std::nullopt;
    AlarmSide now = AlarmSide::Inside;
    if (high && Beyond(value, *high) > 0) now = AlarmSide::Above;
    else if (low && Beyond(value, *low) < 0) now = AlarmSide::Below;
    AlarmSide& side = side_[static_cast<int>(quantity)];
    if (now == side) return std::nullopt;
    AlarmEvent event{quantity, now, side, value, 0, when};
    const AlarmSide limitSide = now == AlarmSide::Inside ? side : now;
    event.limit = limitSide == AlarmSide::Above ? *high : *low;
    side = now;
    return event;
}

std::optional<AlarmEvent> AlarmWatch::Temperature(double value, std::int64_t when) {
    return Check(AlarmQuantity::Temperature, value, limits_.temperatureHigh, limits_.temperatureLow, when);
}

std::optional<AlarmEvent> AlarmWatch::Humidity(double value, std::int64_t when) {
    return Check(AlarmQuantity::Humidity, value, limits_.humidityHigh, limits_.humidityLow, when);
}

std::optional<AlarmEvent> AlarmWatch::Silence(std::int64_t silentMs, std::int64_t when) {
    if (!limits_.silenceSeconds) return std::nullopt;
    return Check(AlarmQuantity::Silence, static_cast<double>(silentMs / 1000), double(*limits_.silenceSeconds),
                 std::nullopt, when);
}

std::string AlarmEventText(const AlarmEvent& e) {
    const std::string limit = ValueText(e.limit);
    if (e.quantity == AlarmQuantity::Silence)
        return e.side == AlarmSide::Inside ? "Il trasmettitore risponde di nuovo"
                                           : std::string("Nessuna risposta da ") + ValueText(e.value) + " s (limite " + limit + " s)";
    const std::string value = std::string(Name(e.quantity)) + ' ' + ValueText(e.value) + Unit(e.quantity);
    switch (e.side) {
    case AlarmSide::Above: return value + " sopra il limite di " + limit + Unit(e.quantity);
    case AlarmSide::Below: return value + " sotto il limite di " + limit + Unit(e.quantity);
    case AlarmSide::Inside: break;
    }
    return value + " di nuovo entro i limiti";
}

std::string AlarmEventLine(const AlarmEvent& e) {
    return CsvNoteLine((e.side == AlarmSide::Inside ? "fine allarme " : "allarme ") + IsoLocalTime(e.when) + ": " +
                       AlarmEventText(e));
}
