/*
 * Reads and writes the alarm limits text ("T>30~0.3@60s,RH<20,silence>30"). Watches temperature,
 * humidity and silence against those limits, and writes and reads the event lines.
 * ParseAlarmLimits yields an AlarmLimits that SetLimits gives to AlarmWatch, clearing all of its
 * state. Temperature, Humidity and Silence then feed Check. For each quantity, Check keeps the
 * side it is on, a crossing that waits out its delay, and the latest value. It returns an event
 * only when the side changes. Every comparison with a limit goes through Beyond, at hundredths.
 */
#include "core/alarms.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <tuple>

#include "core/civil_time.h"
#include "core/csv.h"
#include "core/numbers.h"
#include "core/readout.h"

namespace {
constexpr const char* kExample = "T>30,T<5,RH>60,silence>30";

// Only spaces and tabs are trimmed.
std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ASCII case-blind comparison: OR-ing 0x20 turns 'T' (0x54) into 't' (0x74), so "t", "rh" and
// "Silence" are accepted.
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
    // The whole text must be read and the result finite, so "30abc" fails.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The sign of value - limit at the hundredth that the transmitter reports:
// a float reading of 30.1 equals the limit 30.1, whatever their binary forms.
int Beyond(double value, double limit) {
    constexpr double kLargest = 1e15;  // beyond this, hundredths do not matter
    // Past 1e15 the plain comparison is used, so that value * 100 is never rounded into a long
    // long outside its range.
    if (std::fabs(value) > kLargest || std::fabs(limit) > kLargest) return (value > limit) - (value < limit);
    // A reading of 30.1 held as 30.0999… gives 3009.99… * 100, which rounds to 3010, the same as
    // the limit: equal, not beyond.
    const long long v = std::llround(value * 100), l = std::llround(limit * 100);
    return (v > l) - (v < l);
}

// "60", "60s", " 60 s": whole seconds from 0 to a day.
std::optional<int> DelaySeconds(std::string_view text) {
    text = Trimmed(text);
    if (!text.empty() && (text.back() == 's' || text.back() == 'S')) text.remove_suffix(1);
    const std::optional<double> v = Number(text);
    // Negative, fractional ("60.5s") or longer than kLongestAlarmDelay fails.
    if (!v || *v < 0 || *v > kLongestAlarmDelay || *v != std::floor(*v)) return std::nullopt;
    return static_cast<int>(*v);
}

// The parser matches these same texts, so a change here changes which event lines read back.
const char* Name(AlarmQuantity q) { return q == AlarmQuantity::Temperature ? "Temperatura" : "Umidità"; }
const char* Unit(AlarmQuantity q) { return q == AlarmQuantity::Temperature ? " °C" : " %RH"; }
}  // namespace

std::optional<AlarmLimits> ParseAlarmLimits(std::string_view text, std::string& error) {
    AlarmLimits limits;
    // Blank text gives limits with nothing set, so no alarms at all.
    if (Trimmed(text).empty()) return limits;
    std::string_view previous;  // the item before, for a decimal comma
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trimmed(text.substr(0, comma));
        std::string quoted = "\"";
        quoted.append(item);
        quoted += '"';
        const std::size_t op = item.find_first_of("<>");
        if (op == std::string_view::npos) {
            // "T>21,5": a decimal comma, which here separates two limits.
            if (!previous.empty() && !item.empty() && Number(item) &&
                std::isdigit(static_cast<unsigned char>(previous.back())) != 0) {
                error = "\"" + std::string(previous) + "," + std::string(item) +
                        "\": la virgola separa i limiti; i decimali si scrivono con il punto (" +
                        std::string(previous) + "." + std::string(item) + ")";
                return std::nullopt;
            }
            error = quoted + " non è un limite: si scrive come " + kExample;
            return std::nullopt;
        }
        // Only items with an operator become `previous`.
        previous = item;
        const std::string_view name = Trimmed(item.substr(0, op));
        const bool above = item[op] == '>';
        std::string_view rest = item.substr(op + 1);
        const std::size_t tuned = rest.find_first_of("~@");
        // The value ends at the first ~ or @; what follows is tuning.
        const std::optional<double> value = Number(rest.substr(0, tuned));
        if (!value) {
            error = quoted + ": dopo " + item[op] + " serve un numero (con il punto decimale)";
            return std::nullopt;
        }
        // "~0.3" and "@60s", each at most once, in either order.
        std::optional<double> hysteresis;
        std::optional<int> delay;
        // Each part runs from its mark to the next mark. "~0.3@60s" gives '~' with "0.3", then '@'
        // with "60s".
        for (rest = tuned == std::string_view::npos ? std::string_view() : rest.substr(tuned); !rest.empty();) {
            const char mark = rest.front();
            const std::size_t next = rest.find_first_of("~@", 1);
            const std::string_view part = rest.substr(1, next == std::string_view::npos ? next : next - 1);
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
            if (mark == '~') {
                // A second ~ empties the value, so a repeat fails with the same message as a bad
                // number. A hysteresis of 0 is allowed.
                hysteresis = hysteresis ? std::nullopt : Number(part);
                if (!hysteresis || *hysteresis < 0) {
                    error = quoted + ": dopo ~ serve l'isteresi, un numero non negativo, una volta (T>21~0.3)";
                    return std::nullopt;
                }
            } else {
                // Likewise for @; "@0s" is accepted and means no delay.
                delay = delay ? std::nullopt : DelaySeconds(part);
                if (!delay) {
                    error = quoted + ": dopo @ serve il ritardo in secondi, da 0 a 86400, una volta (T>21@60s)";
                    return std::nullopt;
                }
            }
        }
        std::optional<double>* slot = nullptr;
        AlarmLimitId id = AlarmLimitId::TemperatureHigh;
        if (SameWord(name, "T")) {
            slot = above ? &limits.temperatureHigh : &limits.temperatureLow;
            id = above ? AlarmLimitId::TemperatureHigh : AlarmLimitId::TemperatureLow;
        } else if (SameWord(name, "RH")) {
            slot = above ? &limits.humidityHigh : &limits.humidityLow;
            id = above ? AlarmLimitId::HumidityHigh : AlarmLimitId::HumidityLow;
        }
        if (slot != nullptr) {
            // The same name and side twice, e.g. "T>20,T>25", fails.
            if (slot->has_value()) {
                error = quoted + ": questo limite è già dato";
                return std::nullopt;
            }
            *slot = *value;
            // Both arrays are indexed by AlarmLimitId. A missing hysteresis stays none, so
            // Hysteresis() falls back to the default; a missing delay is 0.
            limits.hysteresis[static_cast<int>(id)] = hysteresis;
            limits.delaySeconds[static_cast<int>(id)] = delay.value_or(0);
        } else if (SameWord(name, "silence")) {
            // Silence takes only ">", no ~ or @, and whole seconds from 1 to 86400.
            if (!above || hysteresis || delay || *value < 1 || *value > 86400 || *value != std::floor(*value)) {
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
    // The low limit must be strictly under the high one, so "T<25,T>20" or "T<20,T>20" fails.
    for (const auto& [low, high, name] :
         {std::tuple{limits.temperatureLow, limits.temperatureHigh, "T"},
          std::tuple{limits.humidityLow, limits.humidityHigh, "RH"}})
        if (low && high && *low >= *high) {
            error = std::string("il limite basso di ") + name + " (" + ValueText(*low) +
                    ") non è sotto quello alto (" + ValueText(*high) + ")";
            return std::nullopt;
        }
    // A value above the high limit while the low alarm has not ended (or the
    // other way round) would be both alarms at once: the two limits must be
    // at least the larger hysteresis apart.
    for (const auto& [lowId, highId, name] :
         {std::tuple{AlarmLimitId::TemperatureLow, AlarmLimitId::TemperatureHigh, "T"},
          std::tuple{AlarmLimitId::HumidityLow, AlarmLimitId::HumidityHigh, "RH"}}) {
        // With "T<20~0.5,T>20.3", a high alarm would end only under 19.8, already below the low
        // limit. apart is 0.5 and 20.3 - 20 is 0.3, so the text fails.
        const auto low = limits.Value(lowId), high = limits.Value(highId);
        if (!low || !high) continue;
        const double apart = std::max(limits.Hysteresis(lowId), limits.Hysteresis(highId));
        if (Beyond(*high - *low, apart) < 0) {
            error = std::string("i limiti di ") + name + " si sovrappongono: tra il basso (" + ValueText(*low) +
                    ") e l'alto (" + ValueText(*high) + ") serve almeno l'isteresi (" + ValueText(apart) +
                    "), perché un allarme finisca prima che cominci l'altro";
            return std::nullopt;
        }
    }
    return limits;
}

std::string AlarmLimitsText(const AlarmLimits& l) {
    std::string text;
    // Limits are written in a fixed order (T>, T<, RH>, RH<, then silence), whatever order the
    // text had. ~ appears only for a hysteresis that was given, @ only for a positive delay.
    const auto add = [&text, &l](AlarmLimitId id, const char* prefix) {
        const std::optional<double> v = l.Value(id);
        if (!v) return;
        if (!text.empty()) text += ',';
        text += prefix + ShortestText(*v);
        if (const auto& h = l.hysteresis[static_cast<int>(id)]) text += '~' + ShortestText(*h);
        if (const int d = l.delaySeconds[static_cast<int>(id)]; d > 0) text += '@' + std::to_string(d) + 's';
    };
    add(AlarmLimitId::TemperatureHigh, "T>");
    add(AlarmLimitId::TemperatureLow, "T<");
    add(AlarmLimitId::HumidityHigh, "RH>");
    add(AlarmLimitId::HumidityLow, "RH<");
    if (l.silenceSeconds) {
        if (!text.empty()) text += ',';
        text += "silence>" + std::to_string(*l.silenceSeconds);
    }
    return text;
}

// A limit given as 30.125 or 1e300 stays what it was.
std::string ShortestText(double v) {
    // to_chars with no format writes the shortest text that reads back as the same double; 64
    // bytes is more than any double needs.
    char number[64];
    const auto r = std::to_chars(number, number + sizeof number, v);
    return std::string(number, r.ptr);
}

std::string AlarmLimitsInWords(const AlarmLimits& l) {
    std::string text;
    const auto add = [&text, &l](AlarmLimitId id, const char* prefix, const char* unit) {
        const std::optional<double> v = l.Value(id);
        if (!v) return;
        if (!text.empty()) text += ", ";
        // Unlike AlarmLimitsText, the hysteresis is always given, the default when none was set.
        text += prefix + ShortestText(*v) + " (isteresi " + ShortestText(l.Hysteresis(id)) + unit;
        if (const int d = l.delaySeconds[static_cast<int>(id)]; d > 0) text += ", ritardo " + std::to_string(d) + " s";
        text += ')';
    };
    add(AlarmLimitId::TemperatureHigh, "T>", " °C");
    add(AlarmLimitId::TemperatureLow, "T<", " °C");
    add(AlarmLimitId::HumidityHigh, "RH>", " %RH");
    add(AlarmLimitId::HumidityLow, "RH<", " %RH");
    if (l.silenceSeconds) text += (text.empty() ? "" : ", ") + std::string("silenzio oltre ") + std::to_string(*l.silenceSeconds) + " s";
    return text.empty() ? "nessuno" : text;
}

std::optional<double> AlarmLimits::Value(AlarmLimitId id) const {
    switch (id) {
    case AlarmLimitId::TemperatureHigh: return temperatureHigh;
    case AlarmLimitId::TemperatureLow: return temperatureLow;
    case AlarmLimitId::HumidityHigh: return humidityHigh;
    case AlarmLimitId::HumidityLow: return humidityLow;
    }
    // Reached only by an id outside the four listed.
    return std::nullopt;
}

double AlarmLimits::Hysteresis(AlarmLimitId id) const {
    if (const auto& h = hysteresis[static_cast<int>(id)]) return *h;
    // The defaults are per quantity: temperature ids take one constant, humidity ids the other.
    return id == AlarmLimitId::TemperatureHigh || id == AlarmLimitId::TemperatureLow ? kTemperatureHysteresis
                                                                                     : kHumidityHysteresis;
}

void AlarmWatch::SetLimits(const AlarmLimits& limits) {
    limits_ = limits;
    // Limits that change drop every crossing and pending delay without an event.
    ForgetAll();
}

void AlarmWatch::Forget(AlarmQuantity quantity) { state_[static_cast<int>(quantity)] = State{}; }

void AlarmWatch::ForgetAll() {
    for (State& s : state_) s = State{};
}

bool AlarmWatch::AnyCrossed() const {
    for (const State& s : state_)
        if (s.side != AlarmSide::Inside) return true;
    return false;
}

std::vector<AlarmWatch::Crossed> AlarmWatch::CrossedNow() const {
    std::vector<Crossed> out;
    // Fixed order: temperature, humidity, silence. An inside quantity, or a side whose limit is
    // not set, is left out.
    for (const AlarmQuantity q : {AlarmQuantity::Temperature, AlarmQuantity::Humidity, AlarmQuantity::Silence}) {
        const State& s = state_[static_cast<int>(q)];
        if (s.side == AlarmSide::Inside) continue;
        const bool above = s.side == AlarmSide::Above;
        const bool t = q == AlarmQuantity::Temperature;
        const char* name = q == AlarmQuantity::Silence ? "silence" : t ? "T" : "RH";
        const char* unit = q == AlarmQuantity::Silence ? " s" : Unit(q);
        std::optional<double> limit;
        if (q == AlarmQuantity::Silence) {
            if (limits_.silenceSeconds) limit = *limits_.silenceSeconds;
        } else {
            limit = limits_.Value(t ? (above ? AlarmLimitId::TemperatureHigh : AlarmLimitId::TemperatureLow)
                                    : (above ? AlarmLimitId::HumidityHigh : AlarmLimitId::HumidityLow));
        }
        if (!limit) continue;
        // what is the name, the side and the limit ("T>30"); value is the latest reading with its
        // unit, and when its time.
        out.push_back({q, name + std::string(above ? ">" : "<") + ShortestText(*limit), ValueText(s.latest) + unit,
                       s.latestWhen});
    }
    return out;
}

std::string AlarmWatch::CrossedText() const {
    std::string text;
    for (const Crossed& c : CrossedNow()) {
        if (!text.empty()) text += ", ";
        text += c.what + " (" + c.value + ')';
    }
    return text;
}

std::optional<AlarmEvent> AlarmWatch::Check(AlarmQuantity quantity, double value, std::int64_t when) {
    // NaN changes nothing, not even the latest value.
    if (std::isnan(value)) return std::nullopt;
    // The limits of this quantity; silence has a high one only, and neither
    // hysteresis nor delay (it is itself a time).
    std::optional<double> high, low;
    // Silence keeps no hysteresis (0) and no delay: only its high limit is set.
    double highBack = 0, lowBack = 0;
    int highDelay = 0, lowDelay = 0;
    if (quantity == AlarmQuantity::Silence) {
        if (limits_.silenceSeconds) high = *limits_.silenceSeconds;
    } else {
        const bool t = quantity == AlarmQuantity::Temperature;
        const AlarmLimitId h = t ? AlarmLimitId::TemperatureHigh : AlarmLimitId::HumidityHigh;
        const AlarmLimitId l = t ? AlarmLimitId::TemperatureLow : AlarmLimitId::HumidityLow;
        high = limits_.Value(h);
        low = limits_.Value(l);
        highBack = limits_.Hysteresis(h);
        lowBack = limits_.Hysteresis(l);
        highDelay = limits_.delaySeconds[static_cast<int>(h)];
        lowDelay = limits_.delaySeconds[static_cast<int>(l)];
    }
    State& s = state_[static_cast<int>(quantity)];
    // The latest value is kept whether or not an event follows.
    s.latest = value;
    s.latestWhen = when;
    AlarmSide beyond = AlarmSide::Inside;
    // The high limit is checked first; the low one only when the value is not above.
    if (high && Beyond(value, *high) > 0) beyond = AlarmSide::Above;
    else if (low && Beyond(value, *low) < 0) beyond = AlarmSide::Below;
    // A crossed limit holds until the value is back inside by its hysteresis.
    AlarmSide now = s.side;
    // With T>30~0.5 an alarm raised at 31 holds at 29.8, since that is beyond 29.5. It ends at
    // 29.5, which equals 29.5 at hundredths.
    if (now == AlarmSide::Above && !(high && Beyond(value, *high - highBack) > 0)) now = AlarmSide::Inside;
    // The low side ends the same way, once the value is no longer below limit + hysteresis.
    if (now == AlarmSide::Below && !(low && Beyond(value, *low + lowBack) < 0)) now = AlarmSide::Inside;
    // A new crossing is an alarm at once, or once it has lasted its delay.
    if (now == AlarmSide::Inside && beyond != AlarmSide::Inside) {
        const int delay = beyond == AlarmSide::Above ? highDelay : lowDelay;
        // A side that differs from the pending one restarts the delay from this value's time.
        if (s.pending != beyond) {
            s.pending = beyond;
            s.pendingSince = when;
        }
        // With a 60 s delay and the first value beyond at 0 ms, one at 59000 raises nothing and
        // one at 60000 raises the alarm.
        if (delay == 0 || when - s.pendingSince >= std::int64_t{delay} * 1000) now = beyond;
    }
    // The excursion began at the first value beyond, whatever the delay.
    const std::int64_t since = now != AlarmSide::Inside && s.pending == now ? s.pendingSince : when;
    // A value back inside clears the pending crossing, so the delay starts again; a raised alarm
    // no longer needs it.
    if (beyond == AlarmSide::Inside || now == beyond) s.pending = AlarmSide::Inside;
    if (now == s.side) return std::nullopt;
    // The event carries the new side and the one it left (`was`), the value, this time and when
    // the excursion began.
    AlarmEvent event{quantity, now, s.side, value, 0, when, since};
    // An end reports the limit it leaves, so its text names the same limit as the raise.
    const AlarmSide limitSide = now == AlarmSide::Inside ? s.side : now;
    event.limit = limitSide == AlarmSide::Above ? *high : *low;
    s.side = now;
    return event;
}

std::optional<AlarmEvent> AlarmWatch::Temperature(double value, std::int64_t when) {
    return Check(AlarmQuantity::Temperature, value, when);
}

std::optional<AlarmEvent> AlarmWatch::Humidity(double value, std::int64_t when) {
    return Check(AlarmQuantity::Humidity, value, when);
}

std::optional<AlarmEvent> AlarmWatch::Silence(std::int64_t silentMs, std::int64_t when) {
    if (!limits_.silenceSeconds) return std::nullopt;
    // Milliseconds are cut to whole seconds. Under silence>30, 30999 ms gives 30, equal to the
    // limit, so the alarm comes at 31000 ms.
    return Check(AlarmQuantity::Silence, static_cast<double>(silentMs / 1000), when);
}

// The Italian text of the note line; ParseAlarmEventLine reads back the temperature and humidity
// forms.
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

// The journal's English form of the same event; it is never read back.
std::string AlarmJournalLine(const AlarmEvent& e) {
    const std::string limit = ValueText(e.limit);
    const bool over = e.side == AlarmSide::Inside;
    if (e.quantity == AlarmQuantity::Silence)
        return over ? "alarm over: the transmitter answers again"
                    : "alarm: no answer for " + ValueText(e.value) + " s (limit " + limit + " s)";
    const std::string value = std::string(e.quantity == AlarmQuantity::Temperature ? "temperature " : "humidity ") +
                              ValueText(e.value) + Unit(e.quantity);
    if (over) return "alarm over: " + value + " back within the limits";
    return "alarm: " + value + (e.side == AlarmSide::Above ? " above" : " below") + " the limit of " + limit +
           Unit(e.quantity);
}

namespace {
// After a delayed alarm's text: when its excursion began.
constexpr std::string_view kSinceWords = ", oltre il limite dal ";
}  // namespace

std::optional<AlarmEvent> ParseAlarmEventLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A note line sits in quotes; the text inside starts with "# allarme " or "# fine allarme ".
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
    line = line.substr(1, line.size() - 2);
    AlarmEvent e;
    constexpr std::string_view kRaised = "# allarme ", kEnded = "# fine allarme ";
    bool ended = false;
    if (line.rfind(kRaised, 0) == 0) line.remove_prefix(kRaised.size());
    else if (line.rfind(kEnded, 0) == 0) ended = true, line.remove_prefix(kEnded.size());
    else return std::nullopt;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const auto when = ParseIsoTime(line.substr(0, colon));
    if (!when) return std::nullopt;
    // since starts equal to when; only a ", oltre il limite dal" suffix replaces it.
    e.when = e.since = *when;
    line.remove_prefix(colon + 2);
    // "Temperatura 31.5 °C sopra il limite di 30 °C", "Umidità 59 %RH di nuovo entro i limiti"
    for (const AlarmQuantity q : {AlarmQuantity::Temperature, AlarmQuantity::Humidity}) {
        const std::string name = std::string(Name(q)) + ' ';
        if (line.rfind(name, 0) != 0) continue;
        std::string_view rest = line.substr(name.size());
        const std::string unit = Unit(q);
        // The value runs up to the first unit text; the name and unit come from Name and Unit, as
        // AlarmEventText writes them.
        const std::size_t valueEnd = rest.find(unit);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        const auto value = Number(rest.substr(0, valueEnd));
        if (!value) return std::nullopt;
        rest.remove_prefix(valueEnd + unit.size());
        e.quantity = q;
        e.value = *value;
        if (ended) {
            // An end must read exactly as AlarmEventText writes it, with no limit.
            if (rest != " di nuovo entro i limiti") return std::nullopt;
            e.side = AlarmSide::Inside;
            return e;
        }
        constexpr std::string_view kAbove = " sopra il limite di ", kBelow = " sotto il limite di ";
        if (rest.rfind(kAbove, 0) == 0) e.side = AlarmSide::Above;
        else if (rest.rfind(kBelow, 0) == 0) e.side = AlarmSide::Below;
        else return std::nullopt;
        // Both phrases are the same length, so one removal serves either side.
        rest.remove_prefix(kAbove.size());
        if (const std::size_t at = rest.find(kSinceWords); at != std::string_view::npos) {
            const auto since = ParseIsoTime(rest.substr(at + kSinceWords.size()));
            // A start later than the line's own time fails.
            if (!since || *since > e.when) return std::nullopt;
            e.since = *since;
            rest = rest.substr(0, at);
        }
        // What is left must be the limit followed by its unit, e.g. "30 °C".
        if (rest.size() < unit.size() || rest.substr(rest.size() - unit.size()) != unit) return std::nullopt;
        const auto limit = Number(rest.substr(0, rest.size() - unit.size()));
        if (!limit) return std::nullopt;
        e.limit = *limit;
        return e;
    }
    return std::nullopt;
}

std::string AlarmEventLine(const AlarmEvent& e) {
    // The start is written only for a raise that began before its event, i.e. a delayed one, and
    // never for an end.
    const bool began = e.side != AlarmSide::Inside && e.since != 0 && e.since < e.when;
    return CsvNoteLine((e.side == AlarmSide::Inside ? "fine allarme " : "allarme ") + IsoLocalTime(e.when) + ": " +
                       AlarmEventText(e) + (began ? std::string(kSinceWords) + IsoLocalTimeMs(e.since) : ""));
}
