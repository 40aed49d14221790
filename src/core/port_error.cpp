/*
 * Builds three texts from one PortOpenError: a detailed Italian reason with advice where the user
 * can act, a short Italian cause line, and a one-line English form for a journal. Each one
 * switches on the reason, and a field that is empty or unset is either left out or given a
 * default, such as the group "dialout". Other, and any value not listed, ends in a generic message
 * with the errno and its text. PortOpenCause gives "" in that case.
 */
#include "core/port_error.h"

#include "core/error_text.h"

#include <utility>

namespace {
// "rw-rw----", as ls shows the permission bits.
std::string ModeText(unsigned mode) {
    // Three triplets for owner, group and other, taken from shift 6 down to 0; for example, 0660
    // gives "rw-rw----".
    std::string text;
    for (int shift = 6; shift >= 0; shift -= 3)
        for (const auto& [bit, letter] : {std::pair{4u, 'r'}, {2u, 'w'}, {1u, 'x'}})
            text += (mode >> shift) & bit ? letter : '-';
    return text;
}
}  // namespace

std::string PortOpenErrorText(const PortOpenError& e) {
    const std::string device = e.device.empty() ? std::string("(nessun dispositivo)") : e.device;
    switch (e.reason) {
    case PortOpenError::Reason::None: return {};
    case PortOpenError::Reason::NoDevice:
        // With no device path, no device was found for the port at all, so the message names none.
        if (e.device.empty()) return "Nessun dispositivo seriale corrisponde a questa porta.";
        return "Nessun dispositivo: " + device + " non esiste o non risponde.";
    case PortOpenError::Reason::PermissionDenied: {
        // When the group is unknown, dialout is assumed, both here and in PortOpenErrorLine.
        const std::string group = e.group.empty() ? std::string("dialout") : e.group;
        std::string text = "Permesso negato su " + device + " (";
        if (!e.owner.empty()) text += "proprietario " + e.owner + ", ";
        text += "gruppo " + group;
        if (e.mode) text += ", permessi " + ModeText(*e.mode);
        text += ").\n";
        // Joining the group helps only when the group may read and write, and
        // never for root's group.
        const bool groupHelps = group != "root" && (!e.mode || (*e.mode & 0060) == 0060);
        if (!groupHelps)
            return text + "Il gruppo " + group +
                   " non può leggere e scrivere il dispositivo: solo un amministratore può cambiarne i permessi "
                   "(una regola udev, per esempio GROUP=\"dialout\", MODE=\"0660\").";
        // The user is listed in the group but this process lacks it, so the session began before
        // the membership and only logging in again is advised.
        if (e.userInGroup && !e.sessionInGroup)
            return text + "L'utente è già nel gruppo " + group +
                   ", ma questa sessione è iniziata prima: uscire dalla sessione e rientrare.";
        return text + "Per usarla, aggiungere l'utente al gruppo:\n    sudo usermod -aG " + group +
               " $USER\npoi uscire dalla sessione e rientrare.";
    }
    case PortOpenError::Reason::Busy: {
        std::string text = device + " è già in uso da un altro programma";
        // The holder appears only with a positive PID, as "(name, PID 123)" when its name is known
        // and "(PID 123)" otherwise.
        if (e.ownerPid > 0)
            text += " (" + (e.ownerName.empty() ? std::string("PID ") : e.ownerName + ", PID ") +
                    std::to_string(e.ownerPid) + ")";
        text += ".";
        if (e.exclusiveFlagOnly)
            text += "\nIl kernel la segna per uso esclusivo, ma nessun programma ne tiene il file di lock o il "
                    "blocco: il segno può restare da un programma terminato in modo brusco. Se nessun altro la "
                    "usa, scollegare e ricollegare l'adattatore (per un terminale virtuale, ricrearlo).";
        return text;
    }
    case PortOpenError::Reason::NotSerial: return device + " non è un dispositivo seriale.";
    // Leaves the switch for the generic message after it, which carries the system's own text for
    // e.error.
    case PortOpenError::Reason::Other: break;
    }
    return "Impossibile aprire " + device + ": " + ErrorText(e.error) + " (errno " + std::to_string(e.error) +
           ").";
}

// Returns "" for None and Other, so the caller shows no cause line for them.
std::string PortOpenCause(const PortOpenError& e) {
    const std::string device = e.device.empty() ? std::string("il dispositivo") : e.device;
    switch (e.reason) {
    case PortOpenError::Reason::NoDevice: return "Causa: nessun dispositivo collegato a questa porta.";
    case PortOpenError::Reason::PermissionDenied: return "Causa: permesso negato su " + device + ".";
    case PortOpenError::Reason::Busy: {
        std::string text = "Causa: " + device + " è in uso da un altro programma";
        if (e.ownerPid > 0)
            text += " (" + (e.ownerName.empty() ? std::string("PID ") : e.ownerName + ", PID ") +
                    std::to_string(e.ownerPid) + ")";
        return text + ".";
    }
    case PortOpenError::Reason::NotSerial: return "Causa: " + device + " non è un dispositivo seriale.";
    case PortOpenError::Reason::None:
    case PortOpenError::Reason::Other: break;
    }
    return {};
}

std::string PortOpenErrorLine(const PortOpenError& e) {
    const std::string device = e.device.empty() ? std::string("(no device)") : e.device;
    const std::string errnoText = " (" + ErrorText(e.error) + ", errno " + std::to_string(e.error) + ")";
    switch (e.reason) {
    case PortOpenError::Reason::None: return {};
    case PortOpenError::Reason::NoDevice: return "no device at " + device;
    case PortOpenError::Reason::PermissionDenied: {
        std::string text = "permission denied on " + device + " (";
        if (!e.owner.empty()) text += "owner " + e.owner + ", ";
        text += "group " + (e.group.empty() ? std::string("dialout") : e.group);
        if (e.mode) text += ", mode " + ModeText(*e.mode);
        return text + ")";
    }
    case PortOpenError::Reason::Busy: {
        std::string text = device + " is held by another program";
        if (e.ownerPid > 0)
            text += " (" + (e.ownerName.empty() ? std::string("PID ") : e.ownerName + ", PID ") +
                    std::to_string(e.ownerPid) + ")";
        // The same cases as PortOpenErrorText, without the advice, so that a journal entry stays
        // on one line.
        if (e.exclusiveFlagOnly) text += " (only the kernel's exclusive flag, left by a program that was killed)";
        return text;
    }
    case PortOpenError::Reason::NotSerial: return device + " is not a serial device";
    case PortOpenError::Reason::Other: break;
    }
    return "cannot open " + device + errnoText;
}
