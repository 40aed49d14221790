#include <gtest/gtest.h>

#include "core/ports.h"

TEST(ComNumber, ReadsComNamesWithOrWithoutTheDevicePrefix) {
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"COM1", 1},  {"\\\\.\\COM12", 12}, {"COM16", 16},        {"COM99", 99},        {"COM", 0},
        {"COMx", 0},  {"COM0", 0},          {"\\\\.\\COM", 0}, {"/tmp/some-link", 0}, {"COM123", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ComNumber(c.name), c.number) << c.name;
}

TEST(LockFileName, NamesTheDeviceBelowDevWithSlashesAsUnderscores) {
    EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(LockFileName("/dev/pts/12"), "LCK..pts_12");
    EXPECT_EQ(LockFileName("/tmp/x/y"), "LCK.._tmp_x_y");
}

TEST(ConnectedStatusText, FillsPortBaudAndParity) {
    EXPECT_EQ(ConnectedStatusText("COM1", 19200, 'N'), "Connesso a : COM1 - 19200 8 N 1");
    EXPECT_EQ(ConnectedStatusText("COM16", 9600, 'O'), "Connesso a : COM16 - 9600 8 O 1");
}
