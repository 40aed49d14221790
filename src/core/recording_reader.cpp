#include "core/recording_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <vector>

#include "core/civil_time.h"
#include "core/csv.h"

namespace {
// An empty field is no value; anything but a whole number is a fault. With
// a decimal comma (a spreadsheet's form) the comma stands for the point.
bool Number(std::string_view field, std::optional<float>& value, bool decimalComma = false) {
    if (field.empty()) return true;
    char text[32];
    if (decimalComma) {
        if (field.size() >= sizeof text) return false;
        for (std::size_t i = 0; i < field.size(); ++i) text[i] = field[i] == ',' ? '.' : field[i] == '.' ? ',' : field[i];
        field = std::string_view(text, field.size());
    }
    float v = 0;
    const auto r = std::from_chars(field.data(), field.data() + field.size(), v);
    if (r.ec != std::errc() || r.ptr != field.data() + field.size()) return false;
    // "nan", "inf" and the like are no measurement.
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

// A line's time text and its two values, the fields split at `sep` (';'
// where the decimal mark is a comma); none when they are not that.
struct Fields {
    std::string_view time;
    std::optional<float> temperature, humidity;
};
std::optional<Fields> FirstFields(std::string_view line, char sep) {
    const std::size_t c1 = line.find(sep), c2 = c1 == std::string_view::npos ? c1 : line.find(sep, c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    const std::size_t c3 = std::min(line.find(sep, c2 + 1), line.size());
    Fields f{line.substr(0, c1), {}, {}};
    if (!Number(line.substr(c1 + 1, c2 - c1 - 1), f.temperature, sep == ';') ||
        !Number(line.substr(c2 + 1, c3 - c2 - 1), f.humidity, sep == ';'))
        return std::nullopt;
    return f;
}

}  // namespace

std::optional<Reading> ParseRecordingLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = FirstFields(line, ',');
    if (!fields) return std::nullopt;
    const auto when = ParseIsoTime(fields->time);
    if (!when) return std::nullopt;
    Reading r;
    r.when = *when;
    r.temperature = fields->temperature;
    r.humidity = fields->humidity;
    return r;
}

std::optional<std::int64_t> RecordingReader::LocalTime(std::string_view t) {
    const auto c = CivilTime(t, ' ');
    if (!c || t.size() != 19) return std::nullopt;
    // The zone's offset changes on the hour: one look at the zone per hour of the file.
    const std::int64_t hour = (DaysFromCivil(c->y, static_cast<unsigned>(c->mo), static_cast<unsigned>(c->d)) * 24) + c->h;
    if (hour != localHour_) {
        // The hour's start as summer time and as standard time: the two
        // differ only for the hour that comes twice when the clocks go back.
        std::optional<std::int64_t> starts[2];
        for (const int dst : {1, 0}) {
            std::tm tm{};
            tm.tm_year = c->y - 1900;
            tm.tm_mon = c->mo - 1;
            tm.tm_mday = c->d;
            tm.tm_hour = c->h;
            tm.tm_isdst = dst;
            const std::time_t start = std::mktime(&tm);
            // A reading the zone does not have is moved to another hour: not this one's.
            if (start != static_cast<std::time_t>(-1) && tm.tm_hour == c->h) starts[dst == 1 ? 0 : 1] = start;
        }
        if (!starts[0] && !starts[1]) {
            // An hour skipped when the clocks go forward: as the zone reads it.
            std::tm tm{};
            tm.tm_year = c->y - 1900;
            tm.tm_mon = c->mo - 1;
            tm.tm_mday = c->d;
            tm.tm_hour = c->h;
            tm.tm_isdst = -1;
            const std::time_t start = std::mktime(&tm);
            if (start == static_cast<std::time_t>(-1)) return std::nullopt;
            starts[0] = start;
        }
        localHour_ = hour;
        localHourStart_ = starts[0] ? *starts[0] : *starts[1];
        localHourLater_ = starts[1] ? *starts[1] : *starts[0];
        localHourAgain_ = false;
    }
    std::int64_t when = (localHourStart_ + c->mi * 60 + c->s) * 1000;
    // The hour that comes twice: once its times run back, the rest of it is
    // the second time round.
    if (localHourLater_ != localHourStart_ && (localHourAgain_ || when < lastTime_)) {
        localHourAgain_ = true;
        when = (localHourLater_ + c->mi * 60 + c->s) * 1000;
    }
    return when;
}

RecordingReader::RecordingReader(SeriesData& temperature, SeriesData& humidity, TColor temperatureColor,
                                 TColor humidityColor)
    : temperature_(temperature),
      humidity_(humidity),
      temperatureColor_(temperatureColor),
      humidityColor_(humidityColor) {
    first_.reserve(kPeriodRows);
}

void RecordingReader::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (end == std::string_view::npos) {
            // The rest of a line that goes on in the next piece.
            if (!overlong_ && partial_.size() + piece.size() <= kLongestLine) partial_.append(piece);
            else overlong_ = true, partial_.clear();
            return;
        }
        ++lines_;
        if (overlong_ || partial_.size() + piece.size() > kLongestLine) {
            Skip();
        } else if (partial_.empty()) {
            Line(piece);
        } else {
            partial_.append(piece);
            Line(partial_);
        }
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

void RecordingReader::Finish() {
    if (!partial_.empty() || overlong_) {
        // A last line without its end: perhaps cut short, never taken as a measurement.
        ++lines_;
        Skip();
        partial_.clear();
        overlong_ = false;
    }
    Flush();
    if (reordered_ > 0) {
        // Files joined newest first (logrotate's names in a shell's order):
        // the points in time order, rows of one time as they came.
        SortByTime(temperature_);
        SortByTime(humidity_);
    }
    std::stable_sort(alarmNotes_.begin(), alarmNotes_.end(),
                     [](const AlarmEvent& a, const AlarmEvent& b) { return a.when < b.when; });
}

void RecordingReader::SortByTime(SeriesData& series) {
    struct Point {
        ArrivalMs when;
        float y;
        bool paired;
    };
    std::vector<Point> points;
    points.reserve(series.Count());
    for (std::size_t i = 0; i < series.Count(); ++i) points.push_back({series.Time(i), series.Y(i), series.Paired(i)});
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.when < b.when; });
    const TColor color = &series == &temperature_ ? temperatureColor_ : humidityColor_;
    series.Clear();
    for (const Point& p : points) series.Append(p.y, p.when, color, p.paired);
}

void RecordingReader::Skip() {
    if (skipped_++ == 0) firstSkipped_ = lines_;
}

void RecordingReader::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines_ == 1) {
        const auto bare = [](std::string h) {
            while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
            return h;
        };
        static const std::string headers[] = {bare(CsvHeader()), bare(SpreadsheetHeader('.')),
                                              bare(SpreadsheetHeader(','))};
        if (std::find(std::begin(headers), std::end(headers), line) != std::end(headers)) {
            ourHeader_ = true;
            return;
        }
    }
    if (line.rfind("\"# ", 0) == 0) {  // a note: an alarm's is kept
        if (const auto alarm = ParseAlarmEventLine(line)) {
            if (alarmNotes_.size() == kAlarmNotes) {
                alarmNotes_.erase(alarmNotes_.begin(), alarmNotes_.begin() + kAlarmNotes / 10);
                alarmNotesDropped_ += kAlarmNotes / 10;
            }
            alarmNotes_.push_back(*alarm);
        } else if (auto confirmed = ParseAlarmConfirmedLine(line)) {
            if (confirmations_.size() == kConfirmations) {
                confirmations_.erase(confirmations_.begin(), confirmations_.begin() + kConfirmations / 10);
                confirmationsDropped_ += kConfirmations / 10;
            }
            confirmations_.push_back(std::move(*confirmed));
        } else if (line.rfind("\"# registrazione iniziata ", 0) == 0 || line.rfind("\"# limiti cambiati ", 0) == 0) {
            if (auditNotes_.size() == kAuditNotes) {
                ++auditNotesLeftOut_;
                return;
            }
            // The field's own text: its quotes undone.
            std::string text;
            const std::string_view inner = line.substr(3, line.size() >= 4 && line.back() == '"' ? line.size() - 4 : line.size() - 3);
            for (std::size_t i = 0; i < inner.size(); ++i) {
                text += inner[i];
                if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
            }
            auditNotes_.push_back(std::move(text));
        }
        return;
    }
    if (line.empty()) return;
    // The spreadsheet's form: local time without offset, and where its
    // decimal mark is a comma, ';' between the fields.
    const bool spreadsheet = line.size() > 19 && line[10] == ' ';
    const char sep = spreadsheet && line[19] == ';' ? ';' : ',';
    const auto fields = FirstFields(line, sep);
    if (!fields) return Skip();
    const auto when = spreadsheet ? LocalTime(fields->time) : ParseIsoTime(fields->time);
    if (!when) return Skip();
    Row row{*when, fields->temperature, fields->humidity};
    if (!row.temperature && !row.humidity) return;  // nothing charted (a line of ours never is)
    if (measurements_ == 0 && first_.empty()) {
        firstTime_ = row.when;
    } else if (row.when < lastTime_) {
        ++reordered_;
        firstTime_ = std::min(firstTime_, row.when);
    }
    latest_ = std::max(latest_, row.when);
    lastTime_ = row.when;
    Add(row);
}

void RecordingReader::Add(const Row& row) {
    ++measurements_;
    if (!periodKnown_) {
        first_.push_back(row);
        if (first_.size() == kPeriodRows) Flush();
        return;
    }
    const bool paired = row.temperature && row.humidity;
    if (row.humidity) humidity_.Append(*row.humidity, row.when, humidityColor_, paired);
    if (row.temperature) temperature_.Append(*row.temperature, row.when, temperatureColor_, paired);
}

void RecordingReader::Flush() {
    if (periodKnown_) return;
    periodKnown_ = true;
    // The file's period: the shortest step among its first rows (at least a
    // second, as the program asks at most twice a second and keeps seconds).
    std::int64_t period = 0;
    for (std::size_t i = 1; i < first_.size(); ++i)
        if (const std::int64_t step = first_[i].when - first_[i - 1].when; step > 0 && (period == 0 || step < period))
            period = step;
    const ArrivalMs gap = 3 * std::max<std::int64_t>(period, 1000);
    temperature_.SetGapThreshold(gap);
    humidity_.SetGapThreshold(gap);
    std::vector<Row> rows;
    rows.swap(first_);
    measurements_ -= rows.size();
    for (const Row& r : rows) Add(r);
}
