// COM numbers follow the serial devices present, in an order that keeps an
// adapter's number across replugs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/port_numbering.h"

namespace {
const std::string kById = "/dev/serial/by-id/";
const std::string kFtdi = kById + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string kArduino = kById + "usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00";

DeviceTree::Tty Usb(const char* name, const char* product = "") { return {name, true, product}; }
DeviceTree::Tty OnBoard(const char* name, bool hardware = true) { return {name, hardware, ""}; }

// The first ports' open paths, "-" where a number has no device.
std::vector<std::string> Opened(const DeviceTree& tree, std::size_t count) {
    std::vector<std::string> out;
    const auto ports = NumberPorts(tree);
    for (std::size_t i = 0; i < count; ++i) out.push_back(ports[i].open.empty() ? "-" : ports[i].open);
    return out;
}

DeviceTree ManyAdapters(int count) {
    DeviceTree t;
    for (int i = 0; i < count; ++i) t.ttys.push_back(Usb(("ttyUSB" + std::to_string(i)).c_str()));
    return t;
}
}  // namespace

TEST(NumberPorts, NumbersByIdLinksThenBareAdaptersThenOnBoardPorts) {
    DeviceTree none;
    DeviceTree oneAdapter;
    oneAdapter.byId = {{kFtdi, "/dev/ttyUSB0"}};
    oneAdapter.ttys = {Usb("ttyUSB0", "FTDI FT232R USB UART"), OnBoard("ttyS0")};
    oneAdapter.consoles = {"tty0", "ttyS0"};

    DeviceTree twoAndOnBoard;
    twoAndOnBoard.byId = {{kFtdi, "/dev/ttyUSB1"}, {kArduino, "/dev/ttyACM0"}};
    twoAndOnBoard.ttys = {Usb("ttyUSB1"), Usb("ttyACM0"), Usb("ttyUSB10"), Usb("ttyUSB2"),
                          OnBoard("ttyS2"), OnBoard("ttyS1", false), OnBoard("ttyS0"), OnBoard("ttyS10")};

    DeviceTree dangling;
    dangling.byId = {{kById + "usb-Gone_Adapter_1-if00-port0", ""}, {kFtdi, "/dev/ttyUSB0"}};
    dangling.ttys = {Usb("ttyUSB0")};

    DeviceTree overridden = twoAndOnBoard;
    overridden.overrides[1] = {"/tmp/sim-com1", "/dev/pts/4"};       // elsewhere
    overridden.overrides[3] = {"/dev/ttyUSB2", "/dev/ttyUSB2"};       // a device also found
    overridden.overrides[20] = {"/dev/ttyUSB9", ""};                  // beyond the list

    const struct {
        const char* what;
        DeviceTree tree;
        std::vector<std::string> first;
    } cases[] = {
        {"no device", none, {"-", "-"}},
        {"one adapter, the console port left out", oneAdapter, {kFtdi, "-"}},
        {"two adapters by name, bare ones by number, then ports with hardware",
         twoAndOnBoard,
         {kArduino, kFtdi, "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "-"}},
        {"a link that leads nowhere", dangling, {kFtdi, "-"}},
        {"overrides keep their numbers, the rest fill the gaps once",
         overridden,
         {"/tmp/sim-com1", kArduino, "/dev/ttyUSB2", kFtdi, "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS2",
          "/dev/ttyS10", "-"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Opened(c.tree, c.first.size()), c.first) << c.what;
}

TEST(NumberPorts, MoreThanSixteenDevicesLeaveTheRestWithoutNumber) {
    const auto ports = NumberPorts(ManyAdapters(20));
    EXPECT_EQ(ports[0].open, "/dev/ttyUSB0");
    EXPECT_EQ(ports[15].open, "/dev/ttyUSB15");
}

TEST(NumberPorts, EachPortSaysWhichDeviceItIs) {
    DeviceTree t;
    t.byId = {{kFtdi, "/dev/ttyUSB0"}, {kArduino, "/dev/ttyACM0"}};
    t.ttys = {Usb("ttyUSB0"), Usb("ttyACM0", "Arduino (www.arduino.cc) Arduino Uno")};
    t.overrides[4] = {"/tmp/link", "/dev/pts/3"};
    const auto ports = NumberPorts(t);
    EXPECT_EQ(PortTooltip(ports[0]), "/dev/ttyACM0 \u2014 Arduino (www.arduino.cc) Arduino Uno");
    // No product text from the device: the by-id name's maker and model.
    EXPECT_EQ(PortTooltip(ports[1]), "/dev/ttyUSB0 \u2014 FTDI FT232R USB UART");
    EXPECT_EQ(PortTooltip(ports[2]), "nessun dispositivo");
    EXPECT_EQ(PortTooltip(ports[3]), "/tmp/link \u2014 OSTREL_COM4");
}

TEST(ByIdDescription, IsTheMakerAndModelWithoutSerialNumberOrInterface) {
    const struct {
        const char* name;
        const char* description;
    } cases[] = {
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "FTDI FT232R USB UART"},
        {"usb-Arduino__www.arduino.cc__0043_75833353035351F0E1A1-if00", "Arduino  www.arduino.cc  0043"},
        // No serial number: the last word is the model's.
        {"usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0",
         "Prolific Technology Inc. USB-Serial Controller D"},
        {"usb-1a86_USB2.0-Serial-if00-port0", "1a86 USB2.0-Serial"},
        {"usb-Device", "Device"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByIdDescription(c.name), c.description) << c.name;
}
