#include "core/audit.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/csv.h"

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
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

std::string Seconds(std::int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}
}  // namespace

std::string RecordingStartedNote(std::int64_t when, const AuditSource& s) {
    std::string text = "registrazione iniziata " + IsoLocalTime(when) + ": utente " + Clean(s.user) + ", " + s.program +
                       ", porta " + Clean(s.port);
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
