#pragma once
// Reading a measurement file back: a recording or an export that this program
// wrote (either form), into the points of the two charts. Lines are fed as the file is
// read, in pieces of any size. A line that is not a measurement of ours is
// skipped and counted (the first one's number kept); notes ("# ...", an
// alarm, a torn line set aside) are neither points nor faults. A last line
// without its line end may have been cut short ("21.7" of "21.75"): it is
// skipped, as the recorder itself sets such a line aside.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/alarm_acks.h"
#include "core/alarms.h"
#include "core/civil_time.h"
#include "core/color.h"
#include "core/reading.h"
#include "core/series_data.h"

// The time, temperature and humidity of one recording line as the recorder
// writes it; none for a header, a note, a torn line or anything that is not
// a measurement of ours.
std::optional<Reading> ParseRecordingLine(std::string_view line);

class RecordingReader {
public:
    // A line longer than this is no line of ours; it is skipped without being kept.
    static constexpr std::size_t kLongestLine = 4096;

    // Points go into `temperature` and `humidity` with these colours; a
    // line with both values gives a pair. Gaps are marked where the points
    // are more than three of the file's own periods apart.
    RecordingReader(SeriesData& temperature, SeriesData& humidity, TColor temperatureColor, TColor humidityColor);
    void Feed(std::string_view bytes);
    // The end of the file.
    void Finish();

    std::size_t Lines() const { return lines_; }
    std::size_t Skipped() const { return skipped_; }
    // The number (from 1) of the first skipped line; 0 for none.
    std::size_t FirstSkipped() const { return firstSkipped_; }
    // Whether the first line is the header that this program writes.
    bool HasOurHeader() const { return ourHeader_; }
    // The earliest and the latest time of the file's measurements.
    std::int64_t FirstTime() const { return firstTime_; }
    std::int64_t LastTime() const { return reordered_ > 0 ? latest_ : lastTime_; }
    // Measurements earlier than the one before them; the points are put in
    // time order at Finish.
    std::size_t Reordered() const { return reordered_; }
    std::size_t Measurements() const { return measurements_; }
    // The alarms' event lines of the file, in time order (at Finish); the
    // oldest beyond kAlarmNotes are dropped and counted.
    static constexpr std::size_t kAlarmNotes = 100000;
    const std::vector<AlarmEvent>& AlarmNotes() const { return alarmNotes_; }
    std::size_t AlarmNotesDropped() const { return alarmNotesDropped_; }
    // The alarms' confirmations, in the file's order; the oldest beyond
    // kConfirmations are dropped and counted.
    static constexpr std::size_t kConfirmations = 10000;
    const std::vector<AlarmConfirmation>& Confirmations() const { return confirmations_; }
    std::size_t ConfirmationsDropped() const { return confirmationsDropped_; }
    // The notes of each start ("registrazione iniziata …") and each change
    // of the limits ("limiti cambiati …"), without their quotes and "# ", in
    // the file's order; at most kAuditNotes, the later ones counted.
    static constexpr std::size_t kAuditNotes = 1000;
    const std::vector<std::string>& AuditNotes() const { return auditNotes_; }
    std::size_t AuditNotesLeftOut() const { return auditNotesLeftOut_; }

private:
    struct Row {
        std::int64_t when;
        std::optional<float> temperature, humidity;
    };
    void Line(std::string_view line);
    // "2026-12-11 14:03:07" in the local time zone (the spreadsheet's form).
    std::optional<std::int64_t> LocalTime(std::string_view text);
    void Skip();
    void Add(const Row& row);
    void Flush();
    void SortByTime(SeriesData& series);

    SeriesData& temperature_;
    SeriesData& humidity_;
    TColor temperatureColor_, humidityColor_;
    std::string partial_;
    bool overlong_ = false;
    std::size_t lines_ = 0, skipped_ = 0, firstSkipped_ = 0, measurements_ = 0;
    bool ourHeader_ = false;
    std::int64_t firstTime_ = 0, lastTime_ = 0, latest_ = INT64_MIN;
    std::size_t reordered_ = 0;
    std::vector<AlarmEvent> alarmNotes_;
    std::size_t alarmNotesDropped_ = 0;
    std::vector<AlarmConfirmation> confirmations_;
    std::size_t confirmationsDropped_ = 0;
    std::vector<std::string> auditNotes_;
    std::size_t auditNotesLeftOut_ = 0;
    // The first rows wait until the file's period is known from them.
    static constexpr std::size_t kPeriodRows = 16;
    std::vector<Row> first_;
    bool periodKnown_ = false;
    // The last hour LocalTime met: its start, and for the hour that comes
    // twice in autumn the start of its second time and whether it is there.
    std::int64_t localHour_ = -1, localHourStart_ = 0, localHourLater_ = 0;
    bool localHourAgain_ = false;
};
