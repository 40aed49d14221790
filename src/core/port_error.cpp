#include "core/port_error.h"

#include "core/error_text.h"

std::string PortOpenErrorText(const PortOpenError& e) {
    const std::string device = e.device.empty() ? std::string("(nessun dispositivo)") : e.device;
    switch (e.reason) {
    case PortOpenError::Reason::None: return {};
    case PortOpenError::Reason::NoDevice:
        if (e.device.empty()) return "Nessun dispositivo seriale corrisponde a questa porta.";
        return "Nessun dispositivo: " + device + " non esiste o non risponde.";
    case PortOpenError::Reason::PermissionDenied: {
        const std::string group = e.group.empty() ? std::string("dialout") : e.group;
        return "Permesso negato su " + device + " (gruppo " + group +
               ").\nPer usarla, aggiungere l'utente al gruppo:\n    sudo usermod -aG " + group +
               " $USER\npoi uscire dalla sessione e rientrare.";
    }
    case PortOpenError::Reason::Busy: {
        std::string text = device + " è già in uso da un altro programma";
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
    case PortOpenError::Reason::Other: break;
    }
    return "Impossibile aprire " + device + ": " + ErrorText(e.error) + " (errno " + std::to_string(e.error) +
           ").";
}
