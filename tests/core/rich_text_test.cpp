// Texts from outside (a USB product string, a path) in places that take rich
// text: they show as the characters they are, never as markup.
#include <gtest/gtest.h>

#include "core/port_numbering.h"
#include "core/rich_text.h"

TEST(PlainTip, MarkupFromOutsideIsEscapedPlainTextStaysAsItIs) {
    const struct {
        const char* text;
        const char* tip;
    } cases[] = {
        {"/dev/ttyUSB0 \u2014 FTDI FT232R USB UART", "/dev/ttyUSB0 \u2014 FTDI FT232R USB UART"},
        {"AT&T modem", "AT&T modem"},
        {"<img src=x width=30000 height=30000>",
         "<p style=\"white-space:pre\">&lt;img src=x width=30000 height=30000&gt;</p>"},
        {"<b>bold</b> & \"quoted\"\nsecond line",
         "<p style=\"white-space:pre\">&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;\nsecond line</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainTip(c.text), c.tip) << c.text;
}

// A hostile adapter names itself in markup: the port list's tooltip shows it
// as text.
TEST(PlainTip, AHostileProductStringReachesTheTooltipAsText) {
    DeviceTree tree;
    tree.ttys.push_back({"ttyUSB0", true, "<table><tr><td>evil</td></tr></table>"});
    const auto ports = NumberPorts(tree);
    const std::string tip = PlainTip(PortTooltip(ports[0]));
    EXPECT_EQ(tip.find("<table>"), std::string::npos) << tip;
    EXPECT_NE(tip.find("&lt;table&gt;"), std::string::npos) << tip;
}
