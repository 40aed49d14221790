#pragma once
// The request frame sent to the transmitter and its checksum character.
#include <array>
#include <cstdint>
#include <string>

inline constexpr std::size_t kRequestFrameSize = 9;
using RequestFrameBytes = std::array<std::uint8_t, kRequestFrameSize>;

// "{F00RDD", the checksum place (0 until the first request) and the carriage return.
inline constexpr RequestFrameBytes kInitialRequestFrame = {0x7B, 0x46, '0', '0', 'R', 'D', 'D', 0x00, 0x0D};

// Sum of bytes 0..length-3 modulo 256, low six bits, plus 0x20. A frame of
// fewer than three bytes gives ' '.
constexpr char FrameChecksum(const std::uint8_t* frame, int length) {
    std::uint8_t sum = 0;
    for (int i = 0; i <= length - 3; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
    return static_cast<char>((sum & 0x3F) + 0x20);
}

// The request as it goes out on the wire, checksum in place: what the
// transmitter (and the simulator playing it) answers.
inline constexpr RequestFrameBytes kSentRequestFrame = [] {
    RequestFrameBytes frame = kInitialRequestFrame;
    frame[7] = static_cast<std::uint8_t>(FrameChecksum(frame.data(), kRequestFrameSize));
    return frame;
}();
// The same bytes as text, for readers of the wire.
inline const std::string kSentRequest(kSentRequestFrame.begin(), kSentRequestFrame.end());

// Writes the checksum character into byte 7.
void SetChecksum(RequestFrameBytes& frame);
