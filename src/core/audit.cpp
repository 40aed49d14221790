/*
 * Builds the recording's Italian audit notes as note lines through CsvNoteLine, each stamped with
 * IsoLocalTime, and reads the start and limit-change notes back into two report lines.
 * SummaryOfNotes finds its fields by the exact phrases and separators that RecordingStartedNote
 * and LimitsChangedNote write, so a change to one side must be matched on the other. Text from the
 * system or the user goes through Clean first.
 */
#include "core/audit.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/alarms.h"
#include "core/civil_time.h"
#include "core/csv.h"
#include "core/time_label.h"

// Looks up the effective user id's password entry with the reentrant getpwuid_r. If there is no
// entry or its name is empty, it falls back to $USER, then to "uid N".
std::string AuditUser() {
    std::vector<char> buffer(16384);
    struct passwd entry {}, *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != '\0')
        return found->pw_name;
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
    return "uid " + std::to_string(geteuid());
}

namespace {
// Names from the system and the user (a port, a login) as one line of text.
std::string Clean(std::string text) {
    // Control characters, CR and LF among them, become spaces so that a port or a login cannot
    // split a note line.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string Seconds(std::int64_t ms) {
    // Whole seconds print bare, and anything else keeps one truncated tenth: 2000 gives "2", 1500
    // gives "1.5", 1250 gives "1.2".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}
}  // namespace

std::string RecordingStartedNote(std::int64_t when, const AuditSource& s) {
    std::string text = "registrazione iniziata " + IsoLocalTime(when) + ": utente " + Clean(s.user) + ", " + s.program +
                       ", porta " + Clean(s.port);
    // The device is added only when it differs from the port as asked for.
    if (!s.device.empty() && s.device != s.port) text += " (" + Clean(s.device) + ")";
    text += ", una richiesta ogni " + Seconds(s.periodMs) + " s, limiti " + (s.limits.empty() ? "nessuno" : s.limits);
    return CsvNoteLine(text);
}

std::string RecordingStoppedNote(std::int64_t when, const std::string& user, const std::string& how) {
    return CsvNoteLine("registrazione fermata " + IsoLocalTime(when) + ": utente " + Clean(user) + " (" + Clean(how) + ")");
}

std::string LimitsChangedNote(std::int64_t when, const std::string& from, const std::string& to,
                              const std::string& user) {
    return CsvNoteLine("limiti cambiati " + IsoLocalTime(when) + " da " + (from.empty() ? "nessuno" : from) + " a " +
                       (to.empty() ? "nessuno" : to) + ", utente " + Clean(user));
}

std::string DeviceNote(std::int64_t when, bool back, const std::string& port) {
    return CsvNoteLine(std::string(back ? "dispositivo di nuovo collegato " : "dispositivo scollegato ") +
                       IsoLocalTime(when) + ": " + Clean(port));
}

std::string SilenceNote(std::int64_t when, std::int64_t silentMs) {
    return CsvNoteLine("nessuna risposta " + IsoLocalTime(when) + " da " + Seconds(silentMs) + " s");
}

std::string AnswersAgainNote(std::int64_t when) { return CsvNoteLine("risponde di nuovo " + IsoLocalTime(when)); }

namespace {
// A limits' text in words; the text itself when it does not read as limits.
std::string InWords(const std::string& text) {
    // "nessuno" is what the notes write for no limits, so it goes back as written.
    if (text == "nessuno") return text;
    std::string error;
    const auto limits = ParseAlarmLimits(text, error);
    return limits ? AlarmLimitsInWords(*limits) : text;
}
}  // namespace

AuditSummary SummaryOfNotes(const std::vector<std::string>& notes) {
    AuditSummary out;
    constexpr std::string_view kStart = "registrazione iniziata ", kChange = "limiti cambiati ";
    std::size_t starts = 0, changes = 0;
    std::string changed;
    for (const std::string& note : notes) {
        // Only the first start note supplies the text; later ones are just counted.
        if (note.rfind(kStart, 0) == 0) {
            if (++starts > 1) continue;
            // The first ": " follows the time, since an ISO time such as "05:00:01+01:00" has
            // colons but no colon-space.
            const std::size_t colon = note.find(": ");
            if (colon == std::string::npos) continue;
            std::string what = note.substr(colon + 2);
            // The limits come last, so the last ", limiti " (9 characters) splits them off and the
            // rest becomes the instrument line.
            const std::size_t limits = what.rfind(", limiti ");
            if (limits != std::string::npos) {
                out.limits = "Limiti (dalla registrazione): " + InWords(what.substr(limits + 9));
                what.resize(limits);
            }
            out.instrument = "Registrazione: " + what;
        } else if (note.rfind(kChange, 0) == 0) {
            // "limiti cambiati <time> da <old> a <new>, utente u"
            const std::string rest = note.substr(kChange.size());
            // In "<time> da T>21 a T>22, utente u", " a " is searched after " da ", and the user
            // from the end. The old limits stay as text; the new ones go into words.
            const std::size_t from = rest.find(" da "), to = rest.find(" a ", from == std::string::npos ? 0 : from + 4),
                              user = rest.rfind(", utente ");
            const auto when = ParseIsoTime(rest.substr(0, from == std::string::npos ? 0 : from));
            // A malformed note is dropped before counting, so it never takes one of the five
            // places.
            if (from == std::string::npos || to == std::string::npos || user == std::string::npos || user < to || !when)
                continue;
            if (++changes > 5) continue;
            changed += "; cambiati il " + DateTimeText(*when) + " da " + rest.substr(from + 4, to - from - 4) + " a " +
                       InWords(rest.substr(to + 3, user - to - 3)) + " (" + rest.substr(user + 2) + ")";
        }
    }
    if (starts == 2) out.instrument += " (e un'altra partenza nel file)";
    // starts includes the first, so four starts give "e altre 3 partenze".
    if (starts > 2) out.instrument += " (e altre " + std::to_string(starts - 1) + " partenze nel file)";
    if (changes > 5) changed += "; e altre " + std::to_string(changes - 5) + " volte";
    // Changes with no start note still get a plain "Limiti" heading.
    if (!changed.empty()) out.limits = (out.limits.empty() ? std::string("Limiti") : out.limits) + changed;
    return out;
}
