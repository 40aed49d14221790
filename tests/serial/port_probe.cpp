// Connects the serial component to one device, as the window does, and says
// what came of it: a second process, run as another user by the tests.
//   port_probe DEVICE   prints "connected=0|1 reason=N exclusive=0|1", then the
//                       failure details on a line "details=..." when it failed
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <string>

#include "core/port_error.h"
#include "io/CommPortDriver.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QCoreApplication app(argc, argv);
    setenv("OSTREL_COM1", argv[1], 1);
    TCommPortDriver drv(nullptr);
    drv.SetPortName("\\\\.\\COM1");
    drv.SetBaudRateValue(19200);
    const bool connected = drv.Connect();
    // Whether a second open by this (unprivileged) user is kept out.
    const int other = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool exclusive = other < 0 && errno == EBUSY;
    if (other >= 0) close(other);
    std::printf("connected=%d reason=%d exclusive=%d\n", connected ? 1 : 0,
                static_cast<int>(drv.LastError().reason), exclusive ? 1 : 0);
    // The failure box's details, on one line.
    std::string details = PortOpenErrorText(drv.LastError());
    for (char& c : details)
        if (c == '\n') c = '|';
    if (!details.empty()) std::printf("details=%s\n", details.c_str());
    drv.Disconnect();
    return 0;
}
