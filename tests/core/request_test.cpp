#include <gtest/gtest.h>

#include "core/request.h"

TEST(FrameChecksum, RequestFrameGivesOpenBracketWhateverStandsInItsLastTwoBytes) {
    RequestFrameBytes frame = kInitialRequestFrame;
    EXPECT_EQ(FrameChecksum(frame.data(), 9), '[');
    frame[7] = 0xFF;
    frame[8] = 0x00;
    EXPECT_EQ(FrameChecksum(frame.data(), 9), '[');
}

// The bytes on the wire are the instrument's, fixed: everything else (the
// simulator, the tests that read the wire) takes them from here.
TEST(FrameChecksum, TheRequestOnTheWireIsTheInstrumentsNineBytes) {
    EXPECT_EQ(kSentRequest, std::string("\x7B\x46\x30\x30\x52\x44\x44\x5B\x0D", 9));
}

TEST(FrameChecksum, SumWrapsAtEightBitsAndKeepsSixBits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        char expected;
    };
    const Case cases[] = {
        {{}, ' '},                             // shorter than three: nothing added
        {{0x7B, 0x0D}, ' '},                   //
        {{0x41, 0x00, 0x00}, '!'},             // one byte counted: 0x41 keeps 0x01
        {{0xFF, 0x02, 0, 0}, '!'},             // 0x101 wraps to 0x01
        {std::vector<std::uint8_t>(300, 0xFF), '6'},  // 298 * 0xFF = 0x128D6: 0xD6 keeps 0x16
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameChecksum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected)
            << "length " << c.bytes.size();
}
