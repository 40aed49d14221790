// ostrel-report: the window's report of one room's recordings, made without
// a window or a display, for cron and systemd timers.
//   ostrel-report FILE.csv... -o OUT.pdf [--from T] [--to T] [--title TEXT]
//                 [--alarms LIMITS] [--key KEY]
// Exit status: 0 written; 1 a file that could not be read or the report not
// written (said); 2 bad arguments.
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "components/chart.h"
#include "components/measurement_charts.h"
#include "core/alarm_acks.h"
#include "core/audit.h"
#include "core/civil_time.h"
#include "core/files.h"
#include "core/recording_reader.h"
#include "core/seal.h"
#include "core/settings.h"
#include "core/span_events.h"
#include "window/report.h"
#include "window/viewer.h"

namespace {
// Printed to stdout for -h or --help, and after every argument error to stderr by Bad.
constexpr const char* kUsage =
    "usage: ostrel-report FILE.csv... -o OUT.pdf [--from TIME] [--to TIME] [--title TEXT] [--alarms LIMITS] "
    "[--key KEY]\n"
    "TIME: 2026-12-14, 2026-12-14 06:00[:00] (local) or 2026-12-14T06:00:00+01:00\n";

// Reports an argument error followed by the usage text and yields status 2, so each caller can
// return it straight from main.
int Bad(const std::string& why) {
    std::fprintf(stderr, "ostrel-report: %s\n%s", why.c_str(), kUsage);
    return 2;
}

// "2026-12-14" (local midnight), "2026-12-14 06:00[:00]" (local), or ISO 8601 with its offset.
std::optional<std::int64_t> TimeArgument(const std::string& text) {
    // A time with an explicit offset is taken as it is; anything else is read below as local civil
    // time.
    if (const auto iso = ParseIsoTime(text)) return iso;
    std::string t = text;
    // Pads to the full 19-character form: "2026-12-14" (10) gains " 00:00:00" and "2026-12-14
    // 06:00" (16) gains ":00"; any other length stays as it is and is refused by the size check
    // after CivilTime.
    if (t.size() == 10) t += " 00:00:00";
    if (t.size() == 16) t += ":00";
    const auto civil = CivilTime(t, ' ');
    if (!civil || t.size() != 19) return std::nullopt;
    std::tm local{};
    local.tm_year = civil->y - 1900;
    local.tm_mon = civil->mo - 1;
    local.tm_mday = civil->d;
    local.tm_hour = civil->h;
    local.tm_min = civil->mi;
    local.tm_sec = civil->s;
    // -1 lets mktime decide whether daylight saving applies on that local date, so a summer time
    // is not an hour off.
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    // mktime signals a time it cannot represent with -1, which is refused here rather than used as
    // a time.
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime's seconds since the epoch become milliseconds.
    return static_cast<std::int64_t>(at) * 1000;
}

// One measurement copied out of a file's SeriesData, so that points from several files can be
// merged and sorted by when before any chart sees them.
struct Point {
    std::int64_t when;
    float value;
    TColor color;
    bool paired;
};

// Appends every point of data in data's own order; sorting is left to the caller.
void Collect(const SeriesData& data, std::vector<Point>& into) {
    for (std::size_t i = 0; i < data.Count(); ++i)
        into.push_back({data.Time(i), data.Y(i), data.Color(i), data.Paired(i)});
}
}  // namespace

// Every argument is checked before any Qt object exists, so a bad command line exits 2 without
// creating one; then each file is read, the charts are built, and the PDF is written.
int main(int argc, char** argv) {
    // Never a display: the charts are drawn into the PDF alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::vector<std::string> files;
    std::string out, title, alarmsText, keyPath;
    std::optional<std::int64_t> from, to;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value by advancing i, so the loop does not see
        // it again; at the end of argv it yields nothing.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output" || a == "--title" || a == "--alarms" || a == "--from" || a == "--to" ||
                   a == "--key") {
            const auto v = value();
            if (!v) return Bad(a + " needs a value");
            if (a == "-o" || a == "--output") out = *v;
            else if (a == "--title") title = *v;
            else if (a == "--alarms") alarmsText = *v;
            else if (a == "--key") keyPath = *v;
            else {
                // Only --from and --to reach here, and the option's own name picks which of the
                // two optionals is set.
                const auto t = TimeArgument(*v);
                if (!t) return Bad("bad time '" + *v + "'");
                (a == "--from" ? from : to) = t;
            }
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" also counts as an unknown option.
            return Bad("unknown option " + a);
        } else {
            // Anything else, an empty argument included, is a file name; an empty one fails later
            // as a file that cannot be read.
            files.push_back(a);
        }
    }
    if (files.empty()) return Bad("no file to report on");
    if (out.empty()) return Bad("no output: -o OUT.pdf");
    // Equal ends pass; only a reversed span is refused.
    if (from && to && *from > *to) return Bad("--from is after --to");
    std::optional<AlarmLimits> given;
    if (!alarmsText.empty()) {
        std::string error;
        given = ParseAlarmLimits(alarmsText, error);
        // Limits are checked now so that a bad value stops the run before any file is read.
        if (!given) return Bad("bad alarms '" + alarmsText + "': " + error);
    }

    // Qt is shown only argv[0], so none of the report's own options can be taken as a Qt option.
    int qargc = 1;
    QApplication app(qargc, argv);
    // The seal key to check the files with: the one given, else this user's.
    std::shared_ptr<const TSealKey> key;
    {
        std::string why;
        // An explicit --key wins; otherwise SealKeyPath is given a getenv lookup, and an empty
        // result leaves no key to load.
        const std::string path =
            !keyPath.empty() ? keyPath : SealKeyPath([](const char* n) { return std::getenv(n); }, "");
        if (!path.empty()) {
            // The name with ".pub" appended is tried first, then the name itself, so --key works
            // whether or not the given name already ends in .pub; why keeps the last failure.
            key = TSealKey::FromFile(path + ".pub", why);
            if (!key) key = TSealKey::FromFile(path, why);
        }
        // Only a key named with --key is required; a default key that cannot be read just leaves
        // key empty for the verifiers below.
        if (!keyPath.empty() && !key) {
            std::fprintf(stderr, "ostrel-report: cannot read the key %s: %s\n", keyPath.c_str(), why.c_str());
            return 1;
        }
    }

    // Each file read on its own, then joined in time order.
    std::vector<Point> t, rh;
    std::vector<AlarmEvent> alarms;
    std::vector<AlarmConfirmation> confirmations;
    std::vector<std::string> notes, integrity;
    // Ends as the largest GapThreshold over all files' temperature series and is then set on both
    // charts.
    std::int64_t gap = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ostrel-report: cannot read %s\n", file.c_str());
            return 1;
        }
        SeriesData ft, frh;
        RecordingReader reader(ft, frh, kTemperatureColor, kHumidityColor);
        // A 1 MiB (1 << 20 bytes) buffer feeds the reader chunk by chunk, so a file is never
        // loaded whole.
        std::vector<char> buffer(1 << 20);
        // The last short read sets eof but still has gcount above 0, so it is fed before the loop
        // stops.
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            if (in.gcount() > 0) reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
        // bad() tells a read error apart from the ordinary end of file, which sets failbit too.
        if (in.bad()) {
            std::fprintf(stderr, "ostrel-report: cannot read %s\n", file.c_str());
            return 1;
        }
        reader.Finish();
        // A file without a single measurement stops the whole report with status 1, not just that
        // file.
        if (reader.Measurements() == 0) {
            std::fprintf(stderr, "ostrel-report: %s holds no measurement\n", file.c_str());
            return 1;
        }
        if (reader.Skipped() > 0)
            std::fprintf(stderr, "ostrel-report: %s: %zu lines are not measurements, the first is line %zu\n",
                         file.c_str(), reader.Skipped(), reader.FirstSkipped());
        Collect(ft, t);
        Collect(frh, rh);
        gap = std::max(gap, ft.GapThreshold());
        alarms.insert(alarms.end(), reader.AlarmNotes().begin(), reader.AlarmNotes().end());
        confirmations.insert(confirmations.end(), reader.Confirmations().begin(), reader.Confirmations().end());
        notes.insert(notes.end(), reader.AuditNotes().begin(), reader.AuditNotes().end());
        // A file joins the integrity text only when verification succeeds and OurHeader() holds;
        // otherwise it is left out without a message.
        TSealVerifier verifier(key);
        std::string error;
        if (VerifyRecordingFile(file, verifier, error) && verifier.OurHeader())
            integrity.push_back(BaseName(file) + ": " + IntegrityText(verifier));
    }
    // Sorting by when merges the files; stable_sort keeps equal times in command-line file order.
    // Confirmations and notes stay in file order.
    const auto byTime = [](const auto& a, const auto& b) { return a.when < b.when; };
    std::stable_sort(t.begin(), t.end(), byTime);
    std::stable_sort(rh.begin(), rh.end(), byTime);
    std::stable_sort(alarms.begin(), alarms.end(), byTime);

    // The same two charts as the window's, with no window around them.
    std::unique_ptr<TChart> tChart(MakeTemperatureChart(nullptr)), rhChart(MakeHumidityChart(nullptr));
    // The unique_ptrs keep ownership and free both charts when main returns.
    TChart& temperature = *tChart;
    TChart& humidity = *rhChart;
    // Each chart gets the common gap threshold, then its merged points in time order.
    for (const auto& [points, chart] : {std::pair{&t, &temperature}, std::pair{&rh, &humidity}}) {
        chart->Series()->SetGapThreshold(gap);
        for (const Point& p : *points) chart->Series()->Add(p.value, p.when, p.color, p.paired);
    }
    // Alarms recorded in the files are marked first; crossings of limits given with --alarms are
    // added below.
    ShowFileAlarms(alarms, &temperature, &humidity);
    const AuditSummary audit = SummaryOfNotes(notes);
    // The title defaults to the first file's base name; each end of the span is set only when
    // given.
    TReport report{title.empty() ? BaseName(files.front()) : title, TimeSpan{}, false};
    if (from) report.span.from = *from;
    if (to) report.span.to = *to;
    report.confirmations = confirmations;
    report.instrument = audit.instrument;
    report.limits = audit.limits;
    // One line per verified file, joined with newlines and none leading: two files give "a.csv:
    // …\nb.csv: …".
    for (const std::string& i : integrity) report.integrity += (report.integrity.empty() ? "" : "\n") + i;
    if (given) {
        std::size_t dropped = 0;
        // Crossings come from the merged data already in the charts; dropped counts those beyond
        // kMostCrossings, which stay unmarked.
        ShowFileAlarms(CrossingsOf(temperature.Series()->Data(), humidity.Series()->Data(), *given, dropped),
                       &temperature, &humidity);
        // The given limits go on a new line after the recording's own, under a heading saying they
        // are applied now and not taken from the recording.
        report.limits += (report.limits.empty() ? "" : "\n") + std::string("Limiti applicati ora, non dalla registrazione: ") +
                         AlarmLimitsInWords(*given);
        if (dropped > 0)
            std::fprintf(stderr, "ostrel-report: %zu crossings beyond the first %zu are not marked\n", dropped,
                         kMostCrossings);
    }
    // An unset or empty variable leaves the activation energy untouched; a value MktActivationOf
    // refuses exits 2 as an argument error, although it comes from the environment.
    if (const char* dh = std::getenv("OSTREL_MKT_DH"); dh != nullptr && *dh != '\0') {
        const auto value = MktActivationOf(dh);
        if (!value) return Bad(std::string("bad OSTREL_MKT_DH '") + dh + "' (kJ/mol, from 10 to 1000)");
        report.activationKjPerMol = *value;
    }
    // The charts lay out as on a screen of the usual resolution.
    temperature.resize(800, 300);
    humidity.resize(800, 300);
    // A non-empty text from WriteReportPdf is its failure, printed with the output path, giving
    // status 1.
    if (const std::string error = WriteReportPdf(out, report, &temperature, &humidity); !error.empty()) {
        std::fprintf(stderr, "ostrel-report: cannot write %s: %s\n", out.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
