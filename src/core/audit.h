#pragma once
// The audit trail a recording carries, as notes among its measurements: who
// started and stopped it with what program on which instrument, every change
// of the limits (old and new), the device lost and back, the transmitter
// silent and answering again. Each note has its time; an auditor reads who
// did what and when without any other file.
#include <cstdint>
#include <string>
#include <vector>

// What a recording was made with.
struct AuditSource {
    std::string user;     // the logged-in user
    std::string program;  // "Ostrel demo 1.4.0", "ostrel-logger 1.4.0"
    std::string port;     // the device as asked for ("/dev/ttyUSB0", a by-id name)
    std::string device;   // what it names ("/dev/ttyUSB0"), "" when the same
    std::int64_t periodMs = 1000;
    std::string limits;   // as the alarms' grammar writes them; "" for none
};

// The user this program runs as: the login name of its user id, else $USER.
std::string AuditUser();

// "# registrazione iniziata <time>: utente u, <program>, porta p (device), una
// richiesta ogni 1 s, limiti …" (each a note line, CRLF included).
std::string RecordingStartedNote(std::int64_t when, const AuditSource& source);
// "# registrazione fermata <time>: utente u (how)": how it ended, "Ferma la
// registrazione", "Uscita", "segnale SIGTERM".
std::string RecordingStoppedNote(std::int64_t when, const std::string& user, const std::string& how);
// "# limiti cambiati <time> da <old> a <new>, utente u"; "nessuno" for none.
std::string LimitsChangedNote(std::int64_t when, const std::string& from, const std::string& to,
                              const std::string& user);
// "# dispositivo scollegato <time>: p" and "# dispositivo di nuovo collegato <time>: p".
std::string DeviceNote(std::int64_t when, bool back, const std::string& port);
// "# nessuna risposta <time> da N s" and "# risponde di nuovo <time>".
std::string SilenceNote(std::int64_t when, std::int64_t silentMs);
std::string AnswersAgainNote(std::int64_t when);

// A report's lines from a recording's notes of starts and limit changes (as
// the reader keeps them): "Registrazione: utente u, ostrel-logger 1.4.0, porta
// p (device), una richiesta ogni 1 s" from the first start (and how many
// more there were), "Limiti (dalla registrazione): T>21 (isteresi 0.5 °C), …;
// cambiati il 16/12/2026 19:30:00 da T>21 a T>22 (utente u)"; "" for what the
// notes do not hold.
struct AuditSummary {
    std::string instrument, limits;
};
AuditSummary SummaryOfNotes(const std::vector<std::string>& notes);
